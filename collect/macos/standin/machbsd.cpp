// The mach host interface and the BSD calls of the recorded Mac.

#include "collect/macos/darwin.h"
#include "collect/macos/standin/ledger.h"

#include <algorithm>
#include <cstring>

namespace collect::darwin {

using standin::current;
using standin::ledger;

namespace {

constexpr kern_return_t kernInvalidArgument = 4;
constexpr kern_return_t kernFailure = 5;
constexpr kern_return_t kernInvalidName = 15;
// The one task port there is: taskSelf hands it out and checkTask compares against it.
constexpr mach_port_t ownTask = 0x203;

// A null host port (mach_host_self failed) is refused; a port never
// handed out is a fault.
bool knownHost(host_t host, const char* call)
{
    if (host == 0)
        return false;
    if (!ledger().hasPort(host)) {
        ledger().fault(
            QStringLiteral("%1 on port %2, never handed out").arg(QLatin1String(call)).arg(host));
        return false;
    }
    return true;
}

// Only records the fault; the calling function carries on and answers as usual.
void checkTask(mach_port_t task, const char* call)
{
    if (task != ownTask)
        ledger().fault(
            QStringLiteral("%1 for a task other than this one").arg(QLatin1String(call)));
}

} // namespace

mach_port_t taskSelf()
{
    return ownTask;
}

// Each port is entered in the ledger and stays there until mach_port_deallocate drops it. The 0
// given on failure is refused by knownHost without a fault.
mach_port_t mach_host_self()
{
    if (current().fails("mach_host_self"))
        return 0;
    return ledger().addPort(QStringLiteral("mach_host_self"));
}

kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name)
{
    checkTask(task, "mach_port_deallocate");
    if (!ledger().dropPort(name)) {
        ledger().fault(QStringLiteral("mach_port_deallocate of port %1, not held").arg(name));
        return kernInvalidName;
    }
    return kernSuccess;
}

kern_return_t host_processor_info(host_t host, processor_flavor_t flavor, natural_t* processorCount,
                                  processor_info_array_t* info, mach_msg_type_number_t* infoCount)
{
    // Misuse by the caller is recorded as a fault as well as refused. A failure that belongs to
    // the recorded Mac, further down, only returns an error, since a caller is expected to cope
    // with it.
    if (!processorCount || !info || !infoCount) {
        ledger().fault(QStringLiteral("host_processor_info with nowhere to put the result"));
        return kernInvalidArgument;
    }
    if (!knownHost(host, "host_processor_info"))
        return kernInvalidArgument;
    if (flavor != processorCpuLoadInfo) {
        ledger().fault(QStringLiteral("host_processor_info of flavour %1").arg(flavor));
        return kernInvalidArgument;
    }
    const auto& ticks = current().processorTicks;
    if (!ticks || current().fails("host_processor_info"))
        return kernFailure;
    // One word for each state of each processor, laid out processor by processor. With four
    // states, 8 processors take 32 words and the third one's begin at word 8.
    const std::size_t words = ticks->size() * cpuStateMax;
    // The caller takes over this array and gives it back through vm_deallocate. That call wants
    // bytes while infoCount counts words, so the count must be multiplied by the size of
    // integer_t.
    integer_t* array = ledger().allocate(words, QStringLiteral("host_processor_info"));
    for (std::size_t i = 0; i < ticks->size(); ++i) {
        for (int state = 0; state < cpuStateMax; ++state)
            array[i * cpuStateMax + std::size_t(state)] =
                integer_t((*ticks)[i][std::size_t(state)]);
    }
    *processorCount = natural_t(ticks->size());
    *info = array;
    *infoCount = mach_msg_type_number_t(words);
    return kernSuccess;
}

kern_return_t vm_deallocate(vm_map_t task, vm_address_t address, vm_size_t size)
{
    checkTask(task, "vm_deallocate");
    // Address and size are both checked against the ledger, so freeing with the wrong size is
    // reported too.
    if (!ledger().free(address, size)) {
        ledger().fault(
            QStringLiteral("vm_deallocate of %1 bytes that were not allocated so").arg(size));
        return kernInvalidArgument;
    }
    return kernSuccess;
}

kern_return_t host_page_size(host_t host, vm_size_t* pageSize)
{
    if (!pageSize) {
        ledger().fault(QStringLiteral("host_page_size with nowhere to put the size"));
        return kernInvalidArgument;
    }
    if (!knownHost(host, "host_page_size"))
        return kernInvalidArgument;
    if (current().pageSize == 0 || current().fails("host_page_size"))
        return kernFailure;
    *pageSize = vm_size_t(current().pageSize);
    return kernSuccess;
}

kern_return_t host_statistics64(host_t host, host_flavor_t flavor, host_info64_t info,
                                mach_msg_type_number_t* count)
{
    if (!info || !count) {
        ledger().fault(QStringLiteral("host_statistics64 with nowhere to put the result"));
        return kernInvalidArgument;
    }
    if (!knownHost(host, "host_statistics64"))
        return kernInvalidArgument;
    // On the way in, count is the room the caller has, in words. Too little is refused here
    // because the copy below writes the whole structure.
    if (flavor != hostVmInfo64 || *count < hostVmInfo64Count) {
        ledger().fault(QStringLiteral("host_statistics64 of flavour %1 into %2 words")
                           .arg(flavor)
                           .arg(*count));
        return kernInvalidArgument;
    }
    const auto& pages = current().vmPages;
    if (!pages || current().fails("host_statistics64"))
        return kernFailure;
    vm_statistics64_data_t statistics{};
    // These five do not come from the recording. They are fixed and all different, so a memory
    // figure that wrongly takes one in is off by an amount that points to it.
    statistics.free_count = 1111;
    statistics.active_count = 2222;
    statistics.inactive_count = 3333;
    statistics.speculative_count = 4444;
    statistics.external_page_count = 5555;
    statistics.internal_page_count = pages->internal;
    statistics.purgeable_count = pages->purgeable;
    statistics.wire_count = pages->wired;
    statistics.compressor_page_count = pages->compressed;
    std::memcpy(info, &statistics, sizeof statistics);
    *count = hostVmInfo64Count;
    return kernSuccess;
}

int sysctlbyname(const char* name, void* oldValue, std::size_t* oldLength, void* newValue,
                 std::size_t newLength)
{
    if (!name || !oldLength) {
        ledger().fault(QStringLiteral("sysctlbyname without a name or a length"));
        return -1;
    }
    // Recorded as a fault, but the value is still read and returned; nothing is ever set.
    if (newValue || newLength)
        ledger().fault(QStringLiteral("sysctlbyname setting %1").arg(name));
    const auto found = current().sysctlValues.constFind(name);
    // A failure can be set for every name at once or for a single one, under the call's name, a
    // space and the value's name.
    if (found == current().sysctlValues.cend() || current().fails("sysctlbyname") ||
        current().fails(QByteArray("sysctlbyname ") + name))
        return -1;
    const QByteArray& value = *found;
    // Without a buffer this is a size query: only the length is given back.
    if (!oldValue) {
        *oldLength = std::size_t(value.size());
        return 0;
    }
    // A short buffer gets the bytes that fit, and the call still fails: an 8-byte value read into
    // 4 bytes copies 4, sets the length to 4 and returns -1. A longer buffer has its length cut to
    // the value's size.
    const std::size_t copied = std::min(*oldLength, std::size_t(value.size()));
    std::memcpy(oldValue, value.constData(), copied);
    *oldLength = copied;
    return copied < std::size_t(value.size()) ? -1 : 0;
}

int sysctl(int* name, unsigned int nameLength, void* oldValue, std::size_t* oldLength,
           void* newValue, std::size_t newLength)
{
    // The one name answered; all six numbers must match, address family and interface index being
    // 0 for all.
    const int interfaceList[] = {ctlNet, pfRoute, 0, 0, netRtIfList2, 0};
    if (!name || nameLength != 6 || !std::equal(name, name + 6, interfaceList) || !oldLength) {
        ledger().fault(QStringLiteral("sysctl of a name other than the interface list"));
        return -1;
    }
    if (newValue || newLength)
        ledger().fault(QStringLiteral("sysctl setting the interface list"));
    if (current().fails("sysctl"))
        return -1;
    // The size given leaves out the messages added after the query, so the list can grow between a
    // caller's two calls.
    if (!oldValue) {
        *oldLength = std::size_t(current().routingMessages.size());
        return 0;
    }
    const QByteArray list = current().routingMessages + current().routingAddedAfterSizeQuery;
    // Unlike sysctlbyname, nothing is copied when the room is short. With 300 bytes at the size
    // query and 120 added since, a buffer of 300 fails and one of 420 is enough.
    if (*oldLength < std::size_t(list.size()))
        return -1;
    std::memcpy(oldValue, list.constData(), std::size_t(list.size()));
    *oldLength = std::size_t(list.size());
    return 0;
}

int getloadavg(double loads[], int count)
{
    const auto& recorded = current().loadAverages;
    if (!loads || count < 0) {
        ledger().fault(QStringLiteral("getloadavg without room for the averages"));
        return -1;
    }
    if (!recorded || current().fails("getloadavg"))
        return -1;
    // May be fewer than asked for, and the remaining places in loads are not written, so the
    // caller must go by the returned count.
    const int given = std::min({count, current().loadAverageCount, 3});
    for (int i = 0; i < given; ++i)
        loads[i] = (*recorded)[std::size_t(i)];
    return given;
}

int gettimeofday(timeval* now, void* timeZone)
{
    if (!now || timeZone) {
        ledger().fault(QStringLiteral("gettimeofday without a time or with a time zone"));
        return -1;
    }
    if (current().fails("gettimeofday"))
        return -1;
    now->tv_sec = current().currentTimeSec;
    // Always three quarters of a second past, so a caller that drops the microseconds comes out
    // 0.75 s early.
    now->tv_usec = 750000;
    return 0;
}

char* if_indextoname(unsigned int index, char* name)
{
    if (!name) {
        ledger().fault(QStringLiteral("if_indextoname without a buffer"));
        return nullptr;
    }
    // An index that was not recorded gives an empty name, and so the same null as a failed call.
    const QByteArray recorded = current().interfaceNames.value(index);
    if (recorded.isEmpty() || current().fails("if_indextoname"))
        return nullptr;
    // The caller's buffer is taken to hold ifNameSize bytes. A longer name is cut to leave room
    // for the NUL: with a size of 16, at most 15 bytes are kept.
    const std::size_t length = std::min<std::size_t>(std::size_t(recorded.size()), ifNameSize - 1);
    std::memcpy(name, recorded.constData(), length);
    name[length] = '\0';
    return name;
}

} // namespace collect::darwin
