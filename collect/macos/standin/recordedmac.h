#pragma once

#include "collect/macos/darwin.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The Mac that the stand-in darwin layer answers for: what a test records
// of a machine, and what the collector did with it (every object handed out
// and every release).
namespace collect::darwin::standin {

class Ledger;

// A property value as the registry or a HID service holds it.
struct Value
{
    enum class Kind
    {
        String,
        Data,
        Number,
        Boolean,
        Dictionary,
        Array,
    };

    static Value string(const QString& text);
    static Value data(const QByteArray& bytes);
    static Value number(double number);
    // A number that does not convert to a double without loss.
    static Value inexactNumber(double number);
    static Value boolean(bool flag);
    static Value dictionary(std::vector<std::pair<QString, Value>> members);
    static Value array(std::vector<Value> items);

    Kind kind = Kind::Boolean;
    QString text;
    QByteArray bytes;
    double numeric = 0.0;
    bool exact = true;
    bool flag = false;
    std::vector<std::pair<QString, Value>> members;
    std::vector<Value> items;
};

using Properties = std::vector<std::pair<QString, Value>>;

struct RegistryEntry
{
    QStringList classes; // its own class first, then the classes it derives from
    Properties properties;
    int parent = -1;
    QList<int> children; // in the order they were added
};

struct HidService
{
    std::optional<Value> product;
    std::optional<double> temperature; // no event when empty
    int usagePage = 0xFF00;
    int usage = 5;
};

struct SmcKey
{
    quint32 size = 2;
    QByteArray type = "sp78"; // four characters, as the SMC names the key's form
    QByteArray bytes;
    bool readFails = false; // the key is known but reading its data fails
};

struct VmPages
{
    quint32 internal = 0;
    quint32 purgeable = 0;
    quint32 wired = 0;
    quint32 compressed = 0;
};

struct Interface
{
    QByteArray name;
    quint32 flags = 0x1; // up
    quint64 rxBytes = 0;
    quint64 txBytes = 0;
};

struct Mount
{
    QByteArray mountPoint;
    QByteArray fsType;
    QByteArray device;
    quint32 blockSize = 4096;
    quint64 blocks = 0;
    quint64 freeBlocks = 0;
    quint64 availableBlocks = 0;
    bool statfsFails = false;
    // A network mount whose server is gone: asking it would never return,
    // so asking it is a fault.
    bool hangs = false;
    // Marked not to be browsed: the system's own listing leaves it out.
    bool dontBrowse = false;
};

// A process as the process information calls tell it.
struct Process
{
    qint32 pid = 0;
    quint32 uid = 0;
    QByteArray comm; // the executable's name, at most 16 bytes
    QByteArray name; // its own name, at most 32 bytes; often empty
    quint64 startSec = 0;
    quint64 startUsec = 0;
    quint64 userTime = 0; // in mach absolute time units
    quint64 systemTime = 0;
    quint64 residentBytes = 0;
    // Listed, but gone by the time its information is asked.
    bool vanishes = false;
};

// Per processor: user, system, idle and nice ticks.
using ProcessorTicks = std::array<quint32, 4>;

class RecordedMac
{
public:
    // The stand-in answers for this Mac from now until it goes.
    RecordedMac();
    ~RecordedMac();
    RecordedMac(const RecordedMac&) = delete;
    RecordedMac& operator=(const RecordedMac&) = delete;

    // --- what the Mac answers; change it between samples as the machine would

    // Every call that can fail fails.
    bool everyCallFails = false;
    // Calls that fail, by name ("host_processor_info", "IOServiceOpen", ...);
    // one sysctl value fails as "sysctlbyname hw.memsize".
    QSet<QByteArray> failingCalls;

    QHash<QByteArray, QByteArray> sysctlValues;
    void setSysctlText(const QByteArray& name, const QByteArray& text); // adds the NUL
    void setSysctlInt32(const QByteArray& name, qint32 value);
    void setSysctlUInt64(const QByteArray& name, quint64 value);
    void setSwapUsage(quint64 total, quint64 used);
    void setBootTime(qint64 seconds);

    std::optional<std::vector<ProcessorTicks>> processorTicks;
    std::optional<VmPages> vmPages;
    quint64 pageSize = 16384;
    std::optional<std::array<double, 3>> loadAverages;
    int loadAverageCount = 3; // how many getloadavg gives
    qint64 currentTimeSec = 0;
    // What the process count asked without a buffer answers.
    int processCount = 0;
    // The process list, in the system's order.
    std::vector<Process> processes;
    // Mach absolute time units: numer/denom nanoseconds each (1/1 on Intel).
    quint32 timebaseNumer = 1;
    quint32 timebaseDenom = 1;
    // The user names by id, as the directory service answers.
    QHash<quint32, QByteArray> userNames;

    // The mount table, in the system's order.
    std::vector<Mount> mounts;

    // Adds a registry entry below parent (or at the root) and returns its id.
    int addEntry(const QStringList& classes, Properties properties = {}, int parent = -1);
    RegistryEntry& entry(int id);
    // Replaces the property of that name, or adds it.
    void setProperty(int id, const QString& key, const Value& value);
    const std::vector<RegistryEntry>& entries() const { return registry; }

    bool hidAvailable = true;
    std::vector<HidService> hidServices;

    // The SMC also needs a registry entry of class "AppleSMC".
    bool smcOpens = true;
    QHash<QByteArray, SmcKey> smcKeys;
    static SmcKey sp78(quint8 integerPart, quint8 fraction);
    // "flt ": a 32-bit float in the Mac's own (little-endian) order, as on Apple silicon.
    static SmcKey flt(float value);
    // "fpe2": unsigned, two bits of fraction, most significant byte first, as on Intel Macs.
    static SmcKey fpe2(double value);
    // "ui8 ": one byte.
    static SmcKey ui8(quint8 value);

    // The interface list as the routing socket gives it, and the names of the
    // interface indexes.
    QByteArray routingMessages;
    // Added to the list after its size was asked, as when an interface comes up.
    QByteArray routingAddedAfterSizeQuery;
    QHash<unsigned int, QByteArray> interfaceNames;
    // Interfaces 1, 2, ... in that order, each with its interface message,
    // and a message of another kind in front of them.
    void setInterfaces(const QList<Interface>& interfaces);
    static QByteArray interfaceMessage(quint16 index, quint32 flags, quint64 rxBytes,
                                       quint64 txBytes, quint16 length = 160);
    // A message of another type; at least its 4-byte header, whatever length it states.
    static QByteArray otherMessage(quint8 type, quint16 length);

    // --- what the collector did

    // Keys asked of the SMC, in order.
    QList<QByteArray> smcKeysAsked;
    // Paths asked of statfs, in order.
    QList<QByteArray> statfsAsked;
    // Objects, registry handles, ports and arrays handed out and not released.
    QStringList leaks() const;
    // Misuse: a release too many, a use after release, a wrong kind of
    // object, arguments the system would refuse or crash on.
    QStringList faults() const;
    int handedOut() const;
    int released() const;

    // An object of the given value, owned by the caller (release it with CFRelease).
    CFTypeRef make(const Value& value);

    bool fails(const QByteArray& call) const;
    Ledger& ledger() { return *book; }

private:
    friend int collect::darwin::getmntinfo(struct statfs** list, int flags);

    std::vector<RegistryEntry> registry;
    std::vector<struct statfs> mountTable; // what getmntinfo last handed out
    std::unique_ptr<Ledger> book;
    RecordedMac* previous = nullptr;
};

// The Mac being answered for; ends the process when there is none.
RecordedMac& current();

} // namespace collect::darwin::standin
