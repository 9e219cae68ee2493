#include "collect/macos/standin/recordedmac.h"

#include "collect/macos/standin/ledger.h"

#include <QtGlobal>

#include <cstring>

namespace collect::darwin::standin {

namespace {

RecordedMac* installed = nullptr;

// Copies the value in the machine's own byte order, so T must be a plain type without pointers to
// owned data.
template <typename T> QByteArray rawBytes(const T& value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// There is no bounds check: the message must already reach offset + sizeof value. memcpy also
// allows offsets that are not aligned for T.
template <typename T> void putAt(QByteArray& message, int offset, T value)
{
    std::memcpy(message.data() + offset, &value, sizeof value);
}

} // namespace

Value Value::string(const QString& text)
{
    Value v;
    v.kind = Kind::String;
    v.text = text;
    return v;
}

Value Value::data(const QByteArray& bytes)
{
    Value v;
    v.kind = Kind::Data;
    v.bytes = bytes;
    return v;
}

Value Value::number(double number)
{
    Value v;
    v.kind = Kind::Number;
    v.numeric = number;
    return v;
}

// The value is stored as usual; only the exact flag differs, and copyOf carries it into the
// object.
Value Value::inexactNumber(double number)
{
    Value v = Value::number(number);
    v.exact = false;
    return v;
}

Value Value::boolean(bool flag)
{
    Value v;
    v.kind = Kind::Boolean;
    v.flag = flag;
    return v;
}

Value Value::dictionary(std::vector<std::pair<QString, Value>> members)
{
    Value v;
    v.kind = Kind::Dictionary;
    v.members = std::move(members);
    return v;
}

Value Value::array(std::vector<Value> items)
{
    Value v;
    v.kind = Kind::Array;
    v.items = std::move(items);
    return v;
}

// previous takes the old pointer before the body replaces it, so recorded Macs can be nested. They
// must be destroyed in reverse order, or installed is left pointing at the wrong one.
RecordedMac::RecordedMac() : book(std::make_unique<Ledger>()), previous(installed)
{
    installed = this;
}

RecordedMac::~RecordedMac()
{
    installed = previous;
}

RecordedMac& current()
{
    if (!installed)
        qFatal("The darwin stand-in was called with no recorded Mac to answer for");
    return *installed;
}

Ledger& ledger()
{
    return current().ledger();
}

void RecordedMac::setSysctlText(const QByteArray& name, const QByteArray& text)
{
    // The terminator counts towards the size a caller is told: "abc" is stored as 4 bytes.
    QByteArray value = text;
    value.append('\0');
    sysctlValues.insert(name, value);
}

void RecordedMac::setSysctlInt32(const QByteArray& name, qint32 value)
{
    sysctlValues.insert(name, rawBytes(value));
}

void RecordedMac::setSysctlUInt64(const QByteArray& name, quint64 value)
{
    sysctlValues.insert(name, rawBytes(value));
}

void RecordedMac::setSwapUsage(quint64 total, quint64 used)
{
    xsw_usage usage{};
    usage.xsu_total = total;
    usage.xsu_used = used;
    // The subtraction is unsigned, so used above total would wrap to a huge number; it gives 0
    // instead.
    usage.xsu_avail = total > used ? total - used : 0;
    usage.xsu_pagesize = 16384;
    sysctlValues.insert("vm.swapusage", rawBytes(usage));
}

void RecordedMac::setBootTime(qint64 seconds)
{
    timeval boot{};
    boot.tv_sec = seconds;
    boot.tv_usec = 250000;
    sysctlValues.insert("kern.boottime", rawBytes(boot));
}

// The id is the index in registry and entries are not removed, so ids stay valid. References from
// entry() may not, as adding an entry can move the vector.
int RecordedMac::addEntry(const QStringList& classes, Properties properties, int parent)
{
    RegistryEntry entry;
    entry.classes = classes;
    entry.properties = std::move(properties);
    entry.parent = parent;
    registry.push_back(std::move(entry));
    const int id = int(registry.size()) - 1;
    if (parent >= 0)
        registry[std::size_t(parent)].children.append(id);
    return id;
}

// at() throws on an unknown id, including -1, which becomes a huge index.
RegistryEntry& RecordedMac::entry(int id)
{
    return registry.at(std::size_t(id));
}

void RecordedMac::setProperty(int id, const QString& key, const Value& value)
{
    Properties& properties = entry(id).properties;
    for (auto& [name, stored] : properties) {
        if (name == key) {
            stored = value;
            return;
        }
    }
    properties.emplace_back(key, value);
}

SmcKey RecordedMac::flt(float value)
{
    SmcKey key;
    key.size = 4;
    key.type = "flt ";
    key.bytes.resize(4);
    std::memcpy(key.bytes.data(), &value, 4);
    return key;
}

SmcKey RecordedMac::fpe2(double value)
{
    // Two fraction bits mean units of a quarter: 1200.5 * 4 = 4802 = 0x12C2, stored as 0x12, 0xC2.
    // Finer fractions are cut off, and the value must be from 0 to 16383.75 to fit.
    const auto raw = quint16(value * 4.0);
    SmcKey key;
    key.type = "fpe2";
    key.bytes.append(char(raw >> 8));
    key.bytes.append(char(raw & 0xFF));
    return key;
}

SmcKey RecordedMac::ui8(quint8 value)
{
    SmcKey key;
    key.size = 1;
    key.type = "ui8 ";
    key.bytes.append(char(value));
    return key;
}

// The type is already the default of SmcKey. The whole part goes first: sp78(45, 128) stores 0x2D,
// 0x80, which is 45 + 128/256 = 45.5.
SmcKey RecordedMac::sp78(quint8 integerPart, quint8 fraction)
{
    SmcKey key;
    key.size = 2;
    key.bytes.append(char(integerPart));
    key.bytes.append(char(fraction));
    return key;
}

void RecordedMac::setInterfaces(const QList<Interface>& interfaces)
{
    interfaceNames.clear();
    // An address message, as the list carries between interface messages.
    routingMessages = otherMessage(0x13, 20);
    // Interface indexes start at 1, as 0 means no interface. With the default length, two
    // interfaces give a list of 20 + 2 * 160 = 340 bytes.
    quint16 index = 1;
    for (const Interface& interface : interfaces) {
        interfaceNames.insert(index, interface.name);
        routingMessages +=
            interfaceMessage(index, interface.flags, interface.rxBytes, interface.txBytes);
        ++index;
    }
}

QByteArray RecordedMac::interfaceMessage(quint16 index, quint32 flags, quint64 rxBytes,
                                         quint64 txBytes, quint16 length)
{
    // The last field ends at 104 + 8 = 112, so the buffer is at least that long while it is
    // filled. Truncating afterwards gives a message that really has the short length it states.
    QByteArray message(qMax<int>(length, 112), '\0');
    putAt<quint16>(message, 0, length);
    putAt<quint8>(message, 2, 5);    // version
    putAt<quint8>(message, 3, 0x12); // interface information, 64-bit counters
    putAt<quint32>(message, 8, flags);
    putAt<quint16>(message, 12, index);
    putAt<quint64>(message, 32 + 24, 1000); // packets in, which nobody reads
    putAt<quint64>(message, 96, rxBytes);
    putAt<quint64>(message, 104, txBytes);
    message.truncate(length);
    return message;
}

QByteArray RecordedMac::otherMessage(quint8 type, quint16 length)
{
    QByteArray message(qMax<int>(length, 4), '\x7f');
    // The stated length is written as given, even 0, so a reader that steps by it without a check
    // would not move on.
    putAt<quint16>(message, 0, length);
    putAt<quint8>(message, 3, type);
    message.truncate(qMax<int>(length, 4));
    return message;
}

QStringList RecordedMac::leaks() const
{
    return book->leaks();
}

QStringList RecordedMac::faults() const
{
    return book->faults;
}

int RecordedMac::handedOut() const
{
    return book->handedOut;
}

int RecordedMac::released() const
{
    return book->released;
}

CFTypeRef RecordedMac::make(const Value& value)
{
    return refTo<CFTypeRef>(book->copyOf(value, QStringLiteral("RecordedMac::make")));
}

bool RecordedMac::fails(const QByteArray& call) const
{
    // Names match exactly, which is why sysctlbyname asks twice, once for the call and once with
    // the value's name.
    return everyCallFails || failingCalls.contains(call);
}

} // namespace collect::darwin::standin
