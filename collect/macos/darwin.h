#pragma once

// Every macOS call the collector makes goes through collect::darwin. On a Mac
// the names are the system's own; elsewhere they are a stand-in of ours that
// answers for a recorded Mac (collect/macos/standin/), so the collector code
// that runs on a Mac is the code the tests run here.
//
// Where the system spells a name as a macro (KERN_SUCCESS, mach_task_self(),
// PROCESSOR_CPU_LOAD_INFO, ...) the layer gives it a plain name of its own,
// since a macro cannot live in a namespace.

#include <QString>

#include <cstddef>
#include <cstdint>

#ifdef __APPLE__

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <libproc.h>
#include <mach/mach.h>
#include <mach/mach_time.h>
#include <net/if.h>
#include <net/route.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/sysctl.h>
#include <sys/time.h>

// The HID event-system client has no public header; these are its
// functions by their signatures.
extern "C" {
typedef struct __IOHIDEventSystemClient* IOHIDEventSystemClientRef;
typedef struct __IOHIDServiceClient* IOHIDServiceClientRef;
typedef struct __IOHIDEvent* IOHIDEventRef;

IOHIDEventSystemClientRef IOHIDEventSystemClientCreate(CFAllocatorRef allocator);
void IOHIDEventSystemClientSetMatching(IOHIDEventSystemClientRef client, CFDictionaryRef matching);
CFArrayRef IOHIDEventSystemClientCopyServices(IOHIDEventSystemClientRef client);
CFTypeRef IOHIDServiceClientCopyProperty(IOHIDServiceClientRef service, CFStringRef key);
// `matching` is an event the returned one must match; none here.
IOHIDEventRef IOHIDServiceClientCopyEvent(IOHIDServiceClientRef service, int64_t type,
                                          IOHIDEventRef matching, IOOptionBits options);
double IOHIDEventGetFloatValue(IOHIDEventRef event, uint32_t field);
}

namespace collect::darwin {

// mach
using ::host_flavor_t;
using ::host_info64_t;
using ::host_t;
using ::integer_t;
using ::ipc_space_t;
using ::kern_return_t;
using ::mach_msg_type_number_t;
using ::mach_port_name_t;
using ::mach_port_t;
using ::natural_t;
using ::processor_flavor_t;
using ::processor_info_array_t;
using ::vm_address_t;
using ::vm_map_t;
using ::vm_size_t;
using ::vm_statistics64_data_t;

using ::host_page_size;
using ::host_processor_info;
using ::host_statistics64;
using ::mach_host_self;
using ::mach_port_deallocate;
using ::vm_deallocate;

inline constexpr kern_return_t kernSuccess = KERN_SUCCESS;
inline mach_port_t taskSelf()
{
    return mach_task_self();
}
inline constexpr processor_flavor_t processorCpuLoadInfo = PROCESSOR_CPU_LOAD_INFO;
inline constexpr int cpuStateMax = CPU_STATE_MAX;
inline constexpr int cpuStateUser = CPU_STATE_USER;
inline constexpr int cpuStateSystem = CPU_STATE_SYSTEM;
inline constexpr int cpuStateIdle = CPU_STATE_IDLE;
inline constexpr int cpuStateNice = CPU_STATE_NICE;
inline constexpr host_flavor_t hostVmInfo64 = HOST_VM_INFO64;
inline constexpr mach_msg_type_number_t hostVmInfo64Count = HOST_VM_INFO64_COUNT;

// BSD
using ::timeval;
using ::xsw_usage;

using ::getloadavg;
using ::gettimeofday;
using ::if_indextoname;
using ::proc_listallpids;
using ::sysctl;
using ::sysctlbyname;

inline constexpr int ctlNet = CTL_NET;
inline constexpr int pfRoute = PF_ROUTE;
inline constexpr int netRtIfList2 = NET_RT_IFLIST2;
inline constexpr int ifNameSize = IF_NAMESIZE;

// Mounted file systems: the table, and one file system's own figures.
using ::getmntinfo;
using ::statfs; // the structure and the call
inline constexpr int mntNoWait = MNT_NOWAIT;
// A volume the system's own listing does not show: a disk image attached
// hidden, a simulator runtime, a local snapshot.
inline constexpr std::uint32_t mntDontBrowse = MNT_DONTBROWSE;

// Processes: the list, a process's task and BSD information, the time
// base its CPU times are counted in, and a user's name.
using ::mach_timebase_info; // the structure and the call
using ::mach_timebase_info_data_t;
using ::passwd;
using ::pid_t;
using ::proc_bsdinfo;
using ::proc_taskinfo;
using ::uid_t;

using ::getpwuid_r;
using ::proc_pidinfo;

inline constexpr int procPidTBsdInfo = PROC_PIDTBSDINFO;
inline constexpr int procPidTaskInfo = PROC_PIDTASKINFO;

// CoreFoundation
using ::Boolean;
using ::CFAllocatorRef;
using ::CFArrayRef;
using ::CFBooleanRef;
using ::CFDataRef;
using ::CFDictionaryKeyCallBacks;
using ::CFDictionaryRef;
using ::CFDictionaryValueCallBacks;
using ::CFIndex;
using ::CFMutableDictionaryRef;
using ::CFNumberRef;
using ::CFNumberType;
using ::CFStringEncoding;
using ::CFStringRef;
using ::CFTypeID;
using ::CFTypeRef;
using ::UInt8;

using ::kCFAllocatorDefault;
using ::kCFNumberDoubleType;
using ::kCFNumberIntType;
using ::kCFStringEncodingUTF8;
using ::kCFTypeDictionaryKeyCallBacks;
using ::kCFTypeDictionaryValueCallBacks;

using ::CFArrayGetCount;
using ::CFArrayGetValueAtIndex;
using ::CFBooleanGetTypeID;
using ::CFBooleanGetValue;
using ::CFDataGetBytePtr;
using ::CFDataGetLength;
using ::CFDataGetTypeID;
using ::CFDictionaryCreate;
using ::CFDictionaryGetTypeID;
using ::CFDictionaryGetValue;
using ::CFGetTypeID;
using ::CFNumberCreate;
using ::CFNumberGetTypeID;
using ::CFNumberGetValue;
using ::CFRelease;
using ::CFStringCreateWithCString;
using ::CFStringGetTypeID;

inline QString fromCFString(CFStringRef string)
{
    return QString::fromCFString(string);
}

// IOKit
using ::io_connect_t;
using ::io_iterator_t;
using ::io_object_t;
using ::io_registry_entry_t;
using ::io_service_t;
using ::IOOptionBits;
using ::task_port_t;

using ::kIORegistryIterateParents;
using ::kIORegistryIterateRecursively;

using ::IOConnectCallStructMethod;
using ::IOIteratorNext;
using ::IOObjectRelease;
using ::IORegistryEntryCreateCFProperties;
using ::IORegistryEntryCreateCFProperty;
using ::IORegistryEntryGetChildEntry;
using ::IORegistryEntrySearchCFProperty;
using ::IOServiceClose;
using ::IOServiceGetMatchingService;
using ::IOServiceGetMatchingServices;
using ::IOServiceMatching;
using ::IOServiceOpen;

// kIOMainPortDefault, which older SDKs lack (they call it kIOMasterPortDefault).
inline constexpr mach_port_t mainPortDefault = 0;

// HID event system
using ::IOHIDEventRef;
using ::IOHIDEventSystemClientRef;
using ::IOHIDServiceClientRef;

using ::IOHIDEventGetFloatValue;
using ::IOHIDEventSystemClientCopyServices;
using ::IOHIDEventSystemClientCreate;
using ::IOHIDEventSystemClientSetMatching;
using ::IOHIDServiceClientCopyEvent;
using ::IOHIDServiceClientCopyProperty;

inline constexpr int64_t hidEventTypeTemperature = 15;
inline constexpr uint32_t hidTemperatureLevelField = 15u << 16;

} // namespace collect::darwin

// The interface messages are walked by fixed offsets (routingmessages.cpp);
// check them against the system's own layout where it is at hand.
static_assert(RTM_IFINFO2 == 0x12);
static_assert(IFF_UP == 0x1);
static_assert(offsetof(struct if_msghdr2, ifm_msglen) == 0);
static_assert(offsetof(struct if_msghdr2, ifm_type) == 3);
static_assert(offsetof(struct if_msghdr2, ifm_flags) == 8);
static_assert(offsetof(struct if_msghdr2, ifm_index) == 12);
static_assert(offsetof(struct if_msghdr2, ifm_data) + offsetof(struct if_data64, ifi_ibytes) == 96);
static_assert(offsetof(struct if_msghdr2, ifm_data) + offsetof(struct if_data64, ifi_obytes) ==
              104);
static_assert(sizeof(struct xsw_usage) == 32);
static_assert(sizeof(struct timeval) == 16);

#else // a stand-in of our own, answering for a recorded Mac

namespace collect::darwin {

// Only pointers to these are handed out; each kind is its own type so that
// passing the wrong kind of reference fails to build here as it would on a Mac.
struct StandinString;
struct StandinData;
struct StandinNumber;
struct StandinBoolean;
struct StandinDictionary;
struct StandinArray;
struct StandinAllocator;
struct StandinHidClient;
struct StandinHidService;
struct StandinHidEvent;

// mach
using kern_return_t = int;
using natural_t = unsigned int;
using integer_t = int;
using mach_port_t = natural_t;
using mach_port_name_t = natural_t;
using host_t = mach_port_t;
using ipc_space_t = mach_port_t;
using vm_map_t = mach_port_t;
using mach_msg_type_number_t = natural_t;
using processor_flavor_t = int;
using processor_info_array_t = integer_t*;
using host_flavor_t = integer_t;
using host_info64_t = integer_t*;
using vm_address_t = std::uintptr_t;
using vm_size_t = std::uintptr_t;

// The page counts the collector reads, and room for the others.
struct vm_statistics64
{
    natural_t free_count;
    natural_t active_count;
    natural_t inactive_count;
    natural_t wire_count;
    std::uint64_t other_counts[9];
    natural_t purgeable_count;
    natural_t speculative_count;
    std::uint64_t transfer_counts[4];
    natural_t compressor_page_count;
    natural_t throttled_count;
    natural_t external_page_count;
    natural_t internal_page_count;
    std::uint64_t total_uncompressed_pages_in_compressor;
};
using vm_statistics64_data_t = vm_statistics64;

inline constexpr kern_return_t kernSuccess = 0;
mach_port_t taskSelf();
inline constexpr processor_flavor_t processorCpuLoadInfo = 2;
inline constexpr int cpuStateMax = 4;
inline constexpr int cpuStateUser = 0;
inline constexpr int cpuStateSystem = 1;
inline constexpr int cpuStateIdle = 2;
inline constexpr int cpuStateNice = 3;
inline constexpr host_flavor_t hostVmInfo64 = 4;
inline constexpr mach_msg_type_number_t hostVmInfo64Count =
    sizeof(vm_statistics64_data_t) / sizeof(integer_t);

mach_port_t mach_host_self();
kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name);
kern_return_t host_processor_info(host_t host, processor_flavor_t flavor, natural_t* processorCount,
                                  processor_info_array_t* info, mach_msg_type_number_t* infoCount);
kern_return_t vm_deallocate(vm_map_t task, vm_address_t address, vm_size_t size);
kern_return_t host_page_size(host_t host, vm_size_t* pageSize);
kern_return_t host_statistics64(host_t host, host_flavor_t flavor, host_info64_t info,
                                mach_msg_type_number_t* count);

// BSD
struct timeval
{
    std::int64_t tv_sec;
    std::int32_t tv_usec;
};

struct xsw_usage
{
    std::uint64_t xsu_total;
    std::uint64_t xsu_avail;
    std::uint64_t xsu_used;
    std::uint32_t xsu_pagesize;
    std::uint32_t xsu_encrypted;
};

inline constexpr int ctlNet = 4;
inline constexpr int pfRoute = 17;
inline constexpr int netRtIfList2 = 6;
inline constexpr int ifNameSize = 16;

int sysctlbyname(const char* name, void* oldValue, std::size_t* oldLength, void* newValue,
                 std::size_t newLength);
int sysctl(int* name, unsigned int nameLength, void* oldValue, std::size_t* oldLength,
           void* newValue, std::size_t newLength);
int getloadavg(double loads[], int count);
int gettimeofday(timeval* now, void* timeZone);
char* if_indextoname(unsigned int index, char* name);
// Without a buffer, how many processes there are, near enough to size one;
// with one (its size in bytes), the pids it holds.
int proc_listallpids(void* buffer, int bufferSize);

// Mounted file systems: the fields of a mount the collector reads, in the
// system's widths.
struct statfs
{
    std::uint32_t f_bsize;
    std::int32_t f_iosize;
    std::uint64_t f_blocks;
    std::uint64_t f_bfree;
    std::uint64_t f_bavail;
    std::uint64_t f_files;
    std::uint64_t f_ffree;
    std::uint32_t f_flags;
    char f_fstypename[16];
    char f_mntonname[1024];
    char f_mntfromname[1024];
};
inline constexpr int mntNoWait = 2;
// In f_flags: a volume the system's own listing does not show.
inline constexpr std::uint32_t mntDontBrowse = 0x00100000;

// The table as the system last knew it (the list stays the system's); with
// mntNoWait no mounted file system is asked.
int getmntinfo(struct statfs** list, int flags);
// Asks the file system at path itself: this is what waits on a hung mount.
int statfs(const char* path, struct statfs* figures);

// Processes. The fields the collector reads, in the system's types and
// widths, and room for the others.
using pid_t = std::int32_t;
using uid_t = std::uint32_t;

struct proc_bsdinfo
{
    std::uint32_t pbi_flags;
    std::uint32_t pbi_status;
    std::uint32_t pbi_pid;
    std::uint32_t pbi_ppid;
    uid_t pbi_uid;
    std::uint32_t other_ids[6];
    char pbi_comm[17]; // the executable's name, cut to 16 characters
    char pbi_name[32]; // the process's own name, when it set one
    std::uint32_t other_counts[6];
    std::uint64_t pbi_start_tvsec;
    std::uint64_t pbi_start_tvusec;
};

struct proc_taskinfo
{
    std::uint64_t pti_virtual_size;
    std::uint64_t pti_resident_size;
    std::uint64_t pti_total_user;   // in mach absolute time units
    std::uint64_t pti_total_system; // in mach absolute time units
    std::uint64_t other_times[2];
    std::int32_t other_counts[12];
};

inline constexpr int procPidTBsdInfo = 3;
inline constexpr int procPidTaskInfo = 4;

// The information of one flavour about a process; the bytes written, 0
// when it has none (gone, or not the caller's to ask).
int proc_pidinfo(int pid, int flavor, std::uint64_t arg, void* buffer, int bufferSize);

// Mach absolute time is numer/denom nanoseconds a unit.
struct mach_timebase_info
{
    std::uint32_t numer;
    std::uint32_t denom;
};
using mach_timebase_info_t = struct mach_timebase_info*;
using mach_timebase_info_data_t = struct mach_timebase_info;
kern_return_t mach_timebase_info(mach_timebase_info_t info);

struct passwd
{
    char* pw_name;
    uid_t pw_uid;
};
// 0 with *result null when there is no such user; ERANGE when the buffer
// cannot hold the entry's strings.
int getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, std::size_t bufferSize,
               struct passwd** result);

// CoreFoundation
using Boolean = unsigned char;
using UInt8 = unsigned char;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFStringEncoding = std::uint32_t;
using CFTypeRef = const void*;
using CFStringRef = const StandinString*;
using CFDataRef = const StandinData*;
using CFNumberRef = const StandinNumber*;
using CFBooleanRef = const StandinBoolean*;
using CFDictionaryRef = const StandinDictionary*;
using CFMutableDictionaryRef = StandinDictionary*;
using CFArrayRef = const StandinArray*;
using CFAllocatorRef = const StandinAllocator*;

enum CFNumberType : CFIndex
{
    kCFNumberIntType = 9,
    kCFNumberDoubleType = 13,
};

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

struct CFDictionaryKeyCallBacks
{
    int retainsKeys;
};
struct CFDictionaryValueCallBacks
{
    int retainsValues;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFBooleanGetTypeID();
Boolean CFBooleanGetValue(CFBooleanRef boolean);
CFTypeID CFDictionaryGetTypeID();
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

QString fromCFString(CFStringRef string);

// IOKit
using io_object_t = mach_port_t;
using io_iterator_t = io_object_t;
using io_service_t = io_object_t;
using io_registry_entry_t = io_object_t;
using io_connect_t = io_object_t;
using task_port_t = mach_port_t;
using IOOptionBits = std::uint32_t;

inline constexpr IOOptionBits kIORegistryIterateRecursively = 0x1;
inline constexpr IOOptionBits kIORegistryIterateParents = 0x2;
inline constexpr mach_port_t mainPortDefault = 0;

CFMutableDictionaryRef IOServiceMatching(const char* className);
kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                           io_iterator_t* iterator);
io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching);
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const char* plane,
                                          CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options);
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry,
                                                CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);
kern_return_t IORegistryEntryGetChildEntry(io_registry_entry_t entry, const char* plane,
                                           io_registry_entry_t* child);
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, std::uint32_t type,
                            io_connect_t* connection);
kern_return_t IOServiceClose(io_connect_t connection);
kern_return_t IOConnectCallStructMethod(mach_port_t connection, std::uint32_t selector,
                                        const void* input, std::size_t inputSize, void* output,
                                        std::size_t* outputSize);

// HID event system
using IOHIDEventSystemClientRef = StandinHidClient*;
using IOHIDServiceClientRef = StandinHidService*;
using IOHIDEventRef = StandinHidEvent*;

inline constexpr std::int64_t hidEventTypeTemperature = 15;
inline constexpr std::uint32_t hidTemperatureLevelField = 15u << 16;

IOHIDEventSystemClientRef IOHIDEventSystemClientCreate(CFAllocatorRef allocator);
void IOHIDEventSystemClientSetMatching(IOHIDEventSystemClientRef client, CFDictionaryRef matching);
CFArrayRef IOHIDEventSystemClientCopyServices(IOHIDEventSystemClientRef client);
CFTypeRef IOHIDServiceClientCopyProperty(IOHIDServiceClientRef service, CFStringRef key);
IOHIDEventRef IOHIDServiceClientCopyEvent(IOHIDServiceClientRef service, std::int64_t type,
                                          IOHIDEventRef matching, IOOptionBits options);
double IOHIDEventGetFloatValue(IOHIDEventRef event, std::uint32_t field);

} // namespace collect::darwin

#endif
