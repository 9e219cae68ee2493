// The rules of the macOS collector over plain values.

#include "collect/macos/gpurules.h"
#include "collect/macos/hoststats.h"
#include "collect/macos/processrules.h"
#include "collect/macos/routingmessages.h"
#include "collect/macos/sensorrules.h"
#include "collect/macos/smc.h"
#include "optionalprint.h"

#include <QTest>

#include <cstring>
#include <limits>

using namespace collect::mac;
using metrics::GpuVendor;

// What one interface message must decode to, in the order the rows list it. Only the byte counters
// are here; packets, errors and drops are checked by interfaceMessageCounters().
struct Expected
{
    quint16 index;
    quint32 flags;
    quint64 rx;
    quint64 tx;
};
using ExpectedMessages = QList<Expected>;
// QTest::addColumn() and QFETCH look a column's type up through its meta-type. The macro
// specialises a template of the global namespace, so these lines must stay outside the anonymous
// namespace below.
Q_DECLARE_METATYPE(ExpectedMessages)
Q_DECLARE_METATYPE(SensorKind)
Q_DECLARE_METATYPE(GpuVendor)

namespace {

// Copies the value in the host's byte order. memcpy is used because the offset need not be aligned
// for T. Nothing checks the range: offset + sizeof(T) must lie within the message. Callers name T
// themselves, since it sets how many bytes are written: a plain 5 would be an int and overwrite
// four bytes instead of one.
template <typename T> void putAt(QByteArray& message, int offset, T value)
{
    std::memcpy(message.data() + offset, &value, sizeof value);
}

// An interface message as the kernel lays it out, cut to length.
QByteArray interfaceMessage(quint16 index, quint32 flags, quint64 rx, quint64 tx,
                            quint16 length = 160)
{
    // At least 112 bytes, because the last write below covers 104 to 111 even when a shorter
    // length is asked for. The filler is not zero, so a counter read from a wrong offset comes out
    // as 0x55 bytes and not as a plausible 0.
    QByteArray message(qMax<int>(length, 112), '\x55');
    putAt<quint16>(message, 0, length);
    putAt<quint8>(message, 2, 5);
    // Byte 3 is the type, and 0x12 is the one the walk reads; the rows use 0x0e and 0x13 for
    // messages it must step over.
    putAt<quint8>(message, 3, 0x12);
    putAt<quint32>(message, 8, flags);
    putAt<quint16>(message, 12, index);
    putAt<quint64>(message, 96, rx);
    putAt<quint64>(message, 104, tx);
    // Cut after the writes, so that the size matches the length field. With 104 the sent bytes are
    // gone and the message is too short to be read.
    message.truncate(length);
    return message;
}

// A message of another type: its header, and at least 4 bytes.
QByteArray otherMessage(quint8 type, quint16 length)
{
    // Four bytes hold the length and the type even when the length claims 0 or 3. Unlike
    // interfaceMessage(), this does not cut the message to its claimed length, so a header can lie
    // about its size.
    QByteArray message(qMax<int>(length, 4), '\x12');
    putAt<quint16>(message, 0, length);
    putAt<quint8>(message, 3, type);
    return message;
}

} // namespace

// Qt Test calls a rule's _data slot first and then its test slot once for each row, so the rows
// and the QFETCH names and types must agree. The slots share no state. Three tests have no rows:
// smcBlockLayout(), interfaceMessageCounters() and fallbackName().
class TestMacRules : public QObject
{
    Q_OBJECT

private slots:
    void sensorNames_data();
    void sensorNames();
    void validTemperature_data();
    void validTemperature();
    void hottestValid_data();
    void hottestValid();
    void smcKeyCode_data();
    void smcKeyCode();
    void sp78_data();
    void sp78();
    void smcBlockLayout();
    void usedMemory_data();
    void usedMemory();
    void availableMemory_data();
    void availableMemory();
    void uptime_data();
    void uptime();
    void sysctlText_data();
    void sysctlText();
    void machUnits_data();
    void machUnits();
    void processNames_data();
    void processNames();
    void interfaceMessages_data();
    void interfaceMessages();
    void interfaceMessageCounters();
    void listedInterfaces_data();
    void listedInterfaces();
    void gpuVendorBytes_data();
    void gpuVendorBytes();
    void fallbackName();
    void utilisation_data();
    void utilisation();
    void wholeCounts_data();
    void wholeCounts();
    void vram_data();
    void vram();
    void gpuMemoryUsed_data();
    void gpuMemoryUsed();
};

void TestMacRules::sensorNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<SensorKind>("kind");

    QTest::newRow("ACC MTR") << "ACC MTR Temp Sensor1" << SensorKind::Cpu;
    QTest::newRow("ACC MTR anywhere") << "PMU ACC MTR" << SensorKind::Cpu;
    // This name starts with "GPU MTR" and also contains "ACC MTR". The CPU wins, so the search for
    // "ACC MTR" has to come before the GPU prefix is tried.
    QTest::newRow("containment before GPU") << "GPU MTR Temp ACC MTR" << SensorKind::Cpu;
    QTest::newRow("GPU MTR") << "GPU MTR Temp Sensor1" << SensorKind::Gpu;
    // "ACC MTR" counts anywhere in the name, while the GPU and die names count at its start alone.
    QTest::newRow("GPU MTR not at the start") << "eGPU MTR Temp" << SensorKind::Unused;
    QTest::newRow("PMU tdie") << "PMU tdie3" << SensorKind::Die;
    QTest::newRow("PMU tdie not at the start") << "X PMU tdie3" << SensorKind::Unused;
    QTest::newRow("PMU tdev") << "PMU tdev1" << SensorKind::Unused;
    QTest::newRow("lower case acc") << "acc mtr temp sensor1" << SensorKind::Unused;
    QTest::newRow("lower case gpu") << "gpu mtr temp sensor1" << SensorKind::Unused;
    QTest::newRow("lower case die") << "pmu tdie1" << SensorKind::Unused;
    QTest::newRow("empty") << "" << SensorKind::Unused;
}

void TestMacRules::sensorNames()
{
    QFETCH(QString, name);
    QFETCH(SensorKind, kind);
    QCOMPARE(classifySensorName(name), kind);
}

void TestMacRules::validTemperature_data()
{
    QTest::addColumn<double>("celsius");
    QTest::addColumn<bool>("valid");

    // Both bounds are excluded: 1.01 and 149.99 pass, 1.0 and 150.0 do not.
    QTest::newRow("45") << 45.0 << true;
    QTest::newRow("1.0 excluded") << 1.0 << false;
    QTest::newRow("1.01") << 1.01 << true;
    QTest::newRow("149.99") << 149.99 << true;
    QTest::newRow("150.0 excluded") << 150.0 << false;
    QTest::newRow("0") << 0.0 << false;
    QTest::newRow("negative") << -20.0 << false;
    // Each comparison with NaN is false, so a rule that refused values "<= 1 or >= 150" would let
    // it through. The rule has to ask for values inside the range.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false;
    QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity() << false;
}

void TestMacRules::validTemperature()
{
    QFETCH(double, celsius);
    QFETCH(bool, valid);
    QCOMPARE(isValidTemperature(celsius), valid);
}

void TestMacRules::hottestValid_data()
{
    QTest::addColumn<QList<double>>("readings");
    QTest::addColumn<double>("hottest"); // -1: no value

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The 0.5 is not valid. The mean of the other two would be 51.375, but the hottest one is
    // wanted.
    QTest::newRow("largest, not the mean") << QList<double>{40.5, 0.5, 62.25} << 62.25;
    QTest::newRow("invalid ones ignored") << QList<double>{1.0, 150.0, nan, 149.99} << 149.99;
    // A maximum that started from the first reading would stay NaN, since 30.0 > NaN is false.
    QTest::newRow("NaN first") << QList<double>{nan, 30.0} << 30.0;
    QTest::newRow("none valid") << QList<double>{0.5, 200.0} << -1.0;
    QTest::newRow("none at all") << QList<double>{} << -1.0;
}

void TestMacRules::hottestValid()
{
    QFETCH(QList<double>, readings);
    QFETCH(double, hottest);
    // The test slot has the same name and hides the function inside the class, hence the full
    // qualification here and in the other slots named after their function. The -1 of the rows
    // cannot clash with a result, as a valid temperature is above 1.
    QCOMPARE(collect::mac::hottestValid(readings), optionalCell(hottest));
}

void TestMacRules::smcKeyCode_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<quint32>("code");

    // The first character goes into the highest byte: 'T' 0x54, 'C' 0x43, '0' 0x30, 'P' 0x50 give
    // 0x54433050.
    QTest::newRow("TC0P") << QByteArray("TC0P") << 0x54433050u;
    QTest::newRow("TC0D") << QByteArray("TC0D") << 0x54433044u;
    QTest::newRow("TC0F") << QByteArray("TC0F") << 0x54433046u;
    // Where char is signed, 0x80 widens to 0xFFFFFF80 and would spoil the bytes above it, so each
    // character must be made unsigned before it is shifted in. The length is given because the key
    // contains a NUL.
    QTest::newRow("high bytes stay unsigned") << QByteArray("\xff\x00\x01\x80", 4) << 0xFF000180u;
}

void TestMacRules::smcKeyCode()
{
    QFETCH(QByteArray, key);
    QFETCH(quint32, code);
    QCOMPARE(collect::mac::smcKeyCode(key.constData()), code);
}

void TestMacRules::sp78_data()
{
    QTest::addColumn<quint8>("integerPart");
    QTest::addColumn<quint8>("fraction");
    QTest::addColumn<double>("celsius");

    // Both bytes form one signed 16-bit number in steps of 1/256: 0x2F80 is 12160, and 12160 / 256
    // = 47.5.
    QTest::newRow("2F 80") << quint8(0x2F) << quint8(0x80) << 47.5;
    QTest::newRow("00 80") << quint8(0x00) << quint8(0x80) << 0.5;
    // The sign is in the first byte: 0x9600 is 38400, less 65536 is -27136, and / 256 gives -106.
    // Read as unsigned it would be a believable 150.
    QTest::newRow("96 00 is negative") << quint8(0x96) << quint8(0x00) << -106.0;
    QTest::newRow("3A 40") << quint8(0x3A) << quint8(0x40) << 58.25;
    QTest::newRow("7F FF") << quint8(0x7F) << quint8(0xFF) << 127.99609375;
    QTest::newRow("FF FF") << quint8(0xFF) << quint8(0xFF) << -0.00390625;
}

void TestMacRules::sp78()
{
    QFETCH(quint8, integerPart);
    QFETCH(quint8, fraction);
    QFETCH(double, celsius);
    QCOMPARE(decodeSp78(integerPart, fraction), celsius);
}

void TestMacRules::smcBlockLayout()
{
    // Setters are checked through the raw bytes and getters through bytes written raw, so a setter
    // and a getter that share a wrong offset cannot agree with each other unnoticed.
    SmcKeyData block;
    QCOMPARE(SmcKeyData::size, std::size_t(80));
    block.setKey(0x54433050);
    block.setDataSize(2);
    block.setCommand(smcReadKeyInfo);

    const unsigned char* bytes = block.data();
    // Copied out as a number, so the key must lie in the block in the host's byte order, not as
    // its four characters in turn.
    quint32 key;
    std::memcpy(&key, bytes + 0, 4);
    QCOMPARE(key, 0x54433050u);
    quint32 size;
    std::memcpy(&size, bytes + 28, 4);
    QCOMPARE(size, 2u);
    QCOMPARE(bytes[42], quint8(9));
    // Nothing else is set.
    int set = 0;
    for (std::size_t i = 0; i < SmcKeyData::size; ++i)
        set += bytes[i] != 0;
    // Each of the key's four bytes is non-zero, the size 2 has one non-zero byte and the command
    // is one byte, which makes 6. Another key or size here may change this sum.
    QCOMPARE(set, 4 + 1 + 1);

    // Now the block as an answer: the result at 40 and the 32 data bytes from 48 to 79, the last
    // of the block's 80.
    unsigned char* writable = block.data();
    writable[40] = 0x84;
    writable[48] = 0x2F;
    writable[49] = 0x80;
    writable[79] = 0x11;
    QCOMPARE(block.result(), quint8(0x84));
    QCOMPARE(block.dataByte(0), quint8(0x2F));
    QCOMPARE(block.dataByte(1), quint8(0x80));
    QCOMPARE(block.dataByte(31), quint8(0x11));
    // Index 32 would be byte 80, just past the block: it gives 0 and is not read.
    QCOMPARE(block.dataByte(32), quint8(0));
    // Writing the answer's bytes must leave the request's fields as they were.
    QCOMPARE(block.key(), 0x54433050u);
    QCOMPARE(block.dataSize(), 2u);
    QCOMPARE(block.command(), smcReadKeyInfo);
}

void TestMacRules::usedMemory_data()
{
    QTest::addColumn<quint32>("internal");
    QTest::addColumn<quint32>("purgeable");
    QTest::addColumn<quint32>("wired");
    QTest::addColumn<quint32>("compressed");
    QTest::addColumn<quint64>("pageSize");
    QTest::addColumn<quint64>("used");

    // Purgeable pages are taken off the internal ones, then wired and compressed are added: 480000
    // + 300000 + 100000 = 880000 pages of 16384 bytes.
    QTest::newRow("16 KiB pages") << 500000u << 20000u << 300000u << 100000u << quint64(16384)
                                  << quint64(14417920000ULL);
    // The difference stops at 0 and does not wrap as unsigned numbers would. What remains is
    // 400000 pages of 4096 bytes.
    QTest::newRow("more purgeable than internal")
        << 20000u << 500000u << 300000u << 100000u << quint64(4096) << quint64(1638400000ULL);
    QTest::newRow("purgeable equals internal")
        << 7u << 7u << 1u << 0u << quint64(4096) << quint64(4096);
    // Three full 32-bit counts need 34 bits, so they must be widened before they are added, not
    // just before the multiplication by the page size.
    QTest::newRow("largest counts do not overflow")
        << 0xFFFFFFFFu << 0u << 0xFFFFFFFFu << 0xFFFFFFFFu << quint64(16384)
        << quint64(3) * 0xFFFFFFFFULL * 16384;
}

void TestMacRules::usedMemory()
{
    QFETCH(quint32, internal);
    QFETCH(quint32, purgeable);
    QFETCH(quint32, wired);
    QFETCH(quint32, compressed);
    QFETCH(quint64, pageSize);
    QFETCH(quint64, used);
    QCOMPARE(usedMemoryBytes(internal, purgeable, wired, compressed, pageSize), used);
}

void TestMacRules::availableMemory_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<quint64>("used");
    QTest::addColumn<quint64>("available");

    QTest::newRow("16 GiB") << quint64(17179869184ULL) << quint64(14417920000ULL)
                            << quint64(2761949184ULL);
    // The used figure is a sum of page counts and may exceed the size. An unsigned 1000 - 1001
    // would be close to 2^64.
    QTest::newRow("more used than there is") << quint64(1000) << quint64(1001) << quint64(0);
    QTest::newRow("all used") << quint64(1000) << quint64(1000) << quint64(0);
}

void TestMacRules::availableMemory()
{
    QFETCH(quint64, size);
    QFETCH(quint64, used);
    QFETCH(quint64, available);
    QCOMPARE(availableMemoryBytes(size, used), available);
}

void TestMacRules::uptime_data()
{
    QTest::addColumn<qint64>("boot");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<quint64>("uptime");

    QTest::newRow("a day") << qint64(1700000000) << qint64(1700086400) << quint64(86400);
    // The wall clock may be set back after the boot. The difference of -100 must become 0 before
    // it is made unsigned.
    QTest::newRow("boot in the future") << qint64(1700000100) << qint64(1700000000) << quint64(0);
    QTest::newRow("booted just now") << qint64(1700000000) << qint64(1700000000) << quint64(0);
}

void TestMacRules::uptime()
{
    QFETCH(qint64, boot);
    QFETCH(qint64, now);
    QFETCH(quint64, uptime);
    QCOMPARE(uptimeSeconds(boot, now), uptime);
}

void TestMacRules::machUnits_data()
{
    QTest::addColumn<quint32>("numer");
    QTest::addColumn<quint32>("denom");
    QTest::addColumn<double>("perSecond");

    QTest::newRow("Intel: nanoseconds") << 1u << 1u << 1e9;
    // One unit lasts numer / denom nanoseconds, so a second has 1e9 * 3 / 125 = 24 million of
    // them.
    QTest::newRow("Apple M1, M2: 41.67 ns") << 125u << 3u << 24e6;
    // A zero in either part gives a rate of 0.0, which callers must take as "unknown" and not
    // divide by.
    QTest::newRow("no numerator") << 0u << 3u << 0.0;
    QTest::newRow("no denominator") << 125u << 0u << 0.0;
}

void TestMacRules::machUnits()
{
    QFETCH(quint32, numer);
    QFETCH(quint32, denom);
    QFETCH(double, perSecond);
    QCOMPARE(machUnitsPerSecond(numer, denom), perSecond);
}

void TestMacRules::processNames_data()
{
    QTest::addColumn<QByteArray>("name"); // the 32-byte field, padded with NULs
    QTest::addColumn<QByteArray>("comm"); // the 17-byte field
    QTest::addColumn<QString>("shown");

    // The executable's field has room for 16 characters and a NUL, which is why it holds the name
    // cut short. The longer field is preferred whenever it is not empty.
    QTest::newRow("its own name") << QByteArray("com.apple.WebKit.WebContent")
                                  << QByteArray("com.apple.WebKit")
                                  << "com.apple.WebKit.WebContent";
    QTest::newRow("no own name: the executable's")
        << QByteArray() << QByteArray("launchd") << "launchd";
    // Fields filled to the end have no NUL: nothing is read beyond them.
    QTest::newRow("a full name field")
        << QByteArray(32, 'n') << QByteArray("x") << QString(32, u'n');
    QTest::newRow("a full executable field")
        << QByteArray() << QByteArray(17, 'c') << QString(17, u'c');
    // A byte that is not valid UTF-8 is shown as the four characters \xe9, so the name stays
    // readable and nothing is dropped.
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9") << QByteArray() << "caf\\xe9";
}

void TestMacRules::processNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, comm);
    QFETCH(QString, shown);
    // Each field exactly as large as the system's, with a guard after it
    // that must never show.
    QByteArray nameField(33, '\0');
    QByteArray commField(18, '\0');
    nameField[32] = commField[17] = '!';
    // The copy is capped at the field's size, so a longer row could not overwrite the guard. No
    // NUL is copied: the zeroed field provides it, except when the name fills it.
    std::memcpy(nameField.data(), name.constData(), std::min<qsizetype>(name.size(), 32));
    std::memcpy(commField.data(), comm.constData(), std::min<qsizetype>(comm.size(), 17));
    QCOMPARE(processName(nameField.constData(), 32, commField.constData(), 17), shown);
}

void TestMacRules::sysctlText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("NUL-terminated") << QByteArray("Apple M2\0", 9) << "Apple M2";
    // The text is cut at the NUL first and trimmed after that; the other way round, the blank
    // before the NUL would remain.
    QTest::newRow("trimmed, up to the first NUL")
        << QByteArray("  Intel(R) Core(TM) i7 \0junk", 28) << "Intel(R) Core(TM) i7";
    QTest::newRow("no NUL within the length") << QByteArray("Apple") << "Apple";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestMacRules::sysctlText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(collect::mac::sysctlText(bytes.constData(), std::size_t(bytes.size())), text);
}

void TestMacRules::interfaceMessages_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<ExpectedMessages>("messages");

    // A lambda, because a pointer to interfaceMessage() would lose its default length.
    // otherMessage() has no defaults, so a pointer is enough for it.
    const auto message = [](quint16 index, quint32 flags, quint64 rx, quint64 tx,
                            quint16 length = 160) {
        return interfaceMessage(index, flags, rx, tx, length);
    };
    const auto other = otherMessage;
    const QByteArray en0 = message(4, 0x8863, 1234567890123ULL, 987654321ULL);
    const Expected en0Read{4, 0x8863, 1234567890123ULL, 987654321ULL};
    // Bit 0 of the flags is clear, so this interface is down. The walk still returns it: leaving
    // it out is up to isListedInterface().
    const QByteArray down = message(7, 0x8862, 5, 6);
    const Expected downRead{7, 0x8862, 5, 6};

    QTest::newRow("one message") << en0 << ExpectedMessages{en0Read};
    QTest::newRow("two messages") << en0 + down << ExpectedMessages{en0Read, downRead};
    QTest::newRow("other types stepped over")
        << other(0x0e, 36) + en0 + other(0x13, 20) + down << ExpectedMessages{en0Read, downRead};
    // The first message has 18 bytes, so the fields of the next are not aligned and must be copied
    // out, not read through a cast pointer.
    QTest::newRow("not on an 8-byte boundary")
        << other(0x13, 18) + en0 << ExpectedMessages{en0Read};
    // The sent bytes end at 104 + 8 = 112, the shortest length that is read.
    QTest::newRow("just long enough")
        << message(4, 0x8863, 1234567890123ULL, 987654321ULL, 112) << ExpectedMessages{en0Read};
    // A length of 0 would leave the walk where it is for ever. As nothing tells where the next
    // message starts, what follows is given up, though it is well formed.
    QTest::newRow("length 0 ends the walk")
        << en0 + other(0x13, 0) + down << ExpectedMessages{en0Read};
    QTest::newRow("length below the header ends the walk")
        << en0 + other(0x13, 3) + down << ExpectedMessages{en0Read};
    // The last message claims 160 bytes and 159 are left. It is dropped whole, even though its
    // byte counters are there.
    QTest::newRow("running past the end") << en0 + down.left(159) << ExpectedMessages{en0Read};
    QTest::newRow("length past the end of a short tail")
        << en0 + other(0x12, 200).left(10) << ExpectedMessages{en0Read};
    // Its length of 104 is credible, so this message is skipped and the walk goes on, unlike the
    // rows where the length itself cannot be used.
    QTest::newRow("too short for its counters")
        << message(4, 0x8863, 1, 1, 104) + down << ExpectedMessages{downRead};
    // Three bytes hold a length but no type: at least four must be left before a header is read.
    QTest::newRow("a tail shorter than a header")
        << en0 + QByteArray("\x10\x00\x05", 3) << ExpectedMessages{en0Read};
    QTest::newRow("empty") << QByteArray() << ExpectedMessages{};
}

void TestMacRules::interfaceMessages()
{
    QFETCH(QByteArray, buffer);
    QFETCH(ExpectedMessages, messages);

    // An exactly sized copy, so that a read past the end shows under the sanitizers.
    std::vector<char> exact(buffer.begin(), buffer.end());
    const QList<InterfaceMessage> read =
        collect::mac::interfaceMessages(exact.data(), qsizetype(exact.size()));
    // QCOMPARE leaves the test when it fails, so the loop cannot index past the end of the shorter
    // list.
    QCOMPARE(read.size(), messages.size());
    for (int i = 0; i < read.size(); ++i) {
        QCOMPARE(read[i].index, messages[i].index);
        QCOMPARE(read[i].flags, messages[i].flags);
        QCOMPARE(read[i].counters.rxBytes, messages[i].rx);
        QCOMPARE(read[i].counters.txBytes, messages[i].tx);
    }
}

void TestMacRules::interfaceMessageCounters()
{
    // if_msghdr2: the send queue's drops at 24; if_data64 from 32 on, with
    // packets and errors in and out at 24 to 48 and the input queue's drops
    // at 96 of it, past the shortest message read.
    QByteArray message = interfaceMessage(4, 0x8863, 10, 20);
    // The drops are a 32-bit field, the counters below are 64-bit ones. Their values all differ,
    // so two offsets that were mixed up would show.
    putAt<qint32>(message, 24, 7);
    putAt<quint64>(message, 32 + 24, 1001);
    putAt<quint64>(message, 32 + 32, 3);
    putAt<quint64>(message, 32 + 40, 2002);
    putAt<quint64>(message, 32 + 48, 5);
    putAt<quint64>(message, 32 + 96, 11);
    // Cut after the counters were put in, so both messages carry the same ones up to byte 112.
    const QByteArray shortOne = message.left(112);
    QByteArray both = message + shortOne;
    // The copy's length field still says 160. Left so, it would run past the end of the buffer and
    // the walk would drop it.
    putAt<quint16>(both, int(message.size()), 112);
    std::vector<char> exact(both.begin(), both.end());
    const QList<InterfaceMessage> read =
        collect::mac::interfaceMessages(exact.data(), qsizetype(exact.size()));
    QCOMPARE(read.size(), 2);
    for (const InterfaceMessage& m : read) {
        QCOMPARE(m.counters.rxBytes, quint64(10));
        QCOMPARE(m.counters.txBytes, quint64(20));
        QCOMPARE(m.counters.rxPackets, quint64(1001));
        QCOMPARE(m.counters.rxErrs, quint64(3));
        QCOMPARE(m.counters.txPackets, quint64(2002));
        QCOMPARE(m.counters.txErrs, std::optional<quint64>(5));
        QCOMPARE(m.counters.txDrop, std::optional<quint64>(7));
    }
    // The input queue's drops are at 32 + 96 = 128, within the 160 bytes of the first message but
    // past the 112 of the second. There they must be absent, not 0, which would claim that nothing
    // was dropped.
    QCOMPARE(read[0].counters.rxDrop, std::optional<quint64>(11));
    QCOMPARE(read[1].counters.rxDrop, std::nullopt);
}

void TestMacRules::listedInterfaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<quint64>("rx");
    QTest::addColumn<quint64>("tx");
    QTest::addColumn<bool>("listed");

    const quint32 up = 0x8863;
    // The names are matched by their beginning: "apple0" goes because of "ap", and "lo" needs no
    // number after it. Flags and traffic would pass, so the name alone decides.
    for (const char* excluded : {"lo0", "gif0", "stf0", "utun3", "awdl0", "llw0", "anpi1", "ap1",
                                 "ipsec0", "lo", "apple0"})
        QTest::newRow(excluded) << excluded << up << quint64(100) << quint64(100) << false;
    QTest::newRow("en0") << "en0" << up << quint64(100) << quint64(100) << true;
    QTest::newRow("bridge0") << "bridge0" << up << quint64(100) << quint64(100) << true;
    QTest::newRow("prefixes are case-sensitive")
        << "LO0" << up << quint64(100) << quint64(100) << true;
    // An interface needs traffic in at least one direction, as the next two rows show.
    QTest::newRow("no traffic") << "en0" << up << quint64(0) << quint64(0) << false;
    QTest::newRow("sent only") << "en0" << up << quint64(0) << quint64(10) << true;
    QTest::newRow("received only") << "en0" << up << quint64(10) << quint64(0) << true;
    // 0x8862 differs from 0x8863 in bit 0 alone, the bit that says the interface is up.
    QTest::newRow("down") << "en0" << 0x8862u << quint64(100) << quint64(100) << false;
    QTest::newRow("up is bit 0 alone") << "en0" << 0x1u << quint64(1) << quint64(1) << true;
    QTest::newRow("no name") << "" << up << quint64(100) << quint64(100) << false;
}

void TestMacRules::listedInterfaces()
{
    QFETCH(QString, name);
    QFETCH(quint32, flags);
    QFETCH(quint64, rx);
    QFETCH(quint64, tx);
    QFETCH(bool, listed);
    QCOMPARE(isListedInterface(name, flags, rx, tx), listed);
}

void TestMacRules::gpuVendorBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<GpuVendor>("vendor");

    // The bytes are little-endian: DE 10 is the vendor 0x10DE.
    QTest::newRow("DE 10 00 00") << QByteArray("\xde\x10\x00\x00", 4) << GpuVendor::Nvidia;
    QTest::newRow("02 10 00 00") << QByteArray("\x02\x10\x00\x00", 4) << GpuVendor::Amd;
    QTest::newRow("22 10 00 00") << QByteArray("\x22\x10\x00\x00", 4) << GpuVendor::Amd;
    QTest::newRow("86 80 00 00") << QByteArray("\x86\x80\x00\x00", 4) << GpuVendor::Intel;
    QTest::newRow("6B 10 00 00") << QByteArray("\x6b\x10\x00\x00", 4) << GpuVendor::Apple;
    QTest::newRow("6C 10 00 00") << QByteArray("\x6c\x10\x00\x00", 4) << GpuVendor::Unknown;
    QTest::newRow("only the low 16 bits") << QByteArray("\xde\x10\xff\xff", 4) << GpuVendor::Nvidia;
    QTest::newRow("more than four bytes")
        << QByteArray("\x86\x80\x00\x00\x01", 5) << GpuVendor::Intel;
    // A value of zero counts as no vendor given, which means Apple, as do fewer than four bytes.
    QTest::newRow("zero") << QByteArray(4, '\0') << GpuVendor::Apple;
    // The low 16 bits are zero here but the whole value is not, so the test for zero must look at
    // all four bytes before the high half is masked off.
    QTest::newRow("high half only") << QByteArray("\x00\x00\x01\x00", 4) << GpuVendor::Unknown;
    QTest::newRow("three bytes") << QByteArray("\xde\x10\x00", 3) << GpuVendor::Apple;
    QTest::newRow("none") << QByteArray() << GpuVendor::Apple;
}

void TestMacRules::gpuVendorBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(GpuVendor, vendor);
    // An exactly sized copy again. For no bytes the pointer may be null, so the length must be
    // checked before anything is read.
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    QCOMPARE(vendorFromVendorIdBytes(exact.data(), qsizetype(exact.size())), vendor);
}

void TestMacRules::fallbackName()
{
    QCOMPARE(fallbackGpuName(GpuVendor::Apple, QStringLiteral("Apple M2")),
             QStringLiteral("Apple M2 GPU"));
    // The chip's name belongs to Apple's own GPU; another vendor's must not be called after it.
    QCOMPARE(fallbackGpuName(GpuVendor::Amd, QStringLiteral("Apple M2")), QStringLiteral("GPU"));
    QCOMPARE(fallbackGpuName(GpuVendor::Unknown, QString()), QStringLiteral("GPU"));
    // No chip name: no name that starts with a blank.
    QCOMPARE(fallbackGpuName(GpuVendor::Apple, QString()), QStringLiteral("Apple GPU"));
    // Trimming comes before the test for an empty name, otherwise two blanks would pass as a
    // chip's name.
    QCOMPARE(fallbackGpuName(GpuVendor::Apple, QStringLiteral("  ")), QStringLiteral("Apple GPU"));
    QCOMPARE(fallbackGpuName(GpuVendor::Apple, QStringLiteral(" Apple M3 Max ")),
             QStringLiteral("Apple M3 Max GPU"));
}

void TestMacRules::utilisation_data()
{
    QTest::addColumn<double>("reported"); // NaN in the "none" row stands for no value
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("pct"); // -1: no value

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("none") << nan << false << -1.0;
    QTest::newRow("37") << 37.0 << true << 37.0;
    QTest::newRow("a fraction") << 37.5 << true << 37.5;
    QTest::newRow("zero") << 0.0 << true << 0.0;
    QTest::newRow("100") << 100.0 << true << 100.0;
    // Finite values are brought into 0 to 100, so -1 is free to stand for no value in the rows.
    QTest::newRow("above 100") << 150.0 << true << 100.0;
    QTest::newRow("below zero") << -3.0 << true << 0.0;
    QTest::newRow("NaN") << nan << true << -1.0;
    // Infinity is not brought down to 100: whether the value is finite has to be asked before it
    // is clamped.
    QTest::newRow("infinity") << inf << true << -1.0;
    QTest::newRow("minus infinity") << -inf << true << -1.0;
}

void TestMacRules::utilisation()
{
    QFETCH(double, reported);
    QFETCH(bool, present);
    QFETCH(double, pct);
    // The flag keeps "not reported" apart from "reported as NaN", which a double alone could not
    // do here.
    const auto value = present ? std::optional<double>(reported) : std::nullopt;
    QCOMPARE(utilisationPercent(value), optionalCell(pct));
}

void TestMacRules::wholeCounts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("count"); // -1: no value

    QTest::newRow("whole") << 4096.0 << 4096LL;
    QTest::newRow("truncated") << 1288490188.75 << 1288490188LL;
    QTest::newRow("zero") << 0.0 << 0LL;
    QTest::newRow("negative") << -1.0 << -1LL;
    // Truncation would turn -0.5 into 0, so the sign is checked first. The -1 expected here and in
    // the row above means no value, not a count.
    QTest::newRow("small negative") << -0.5 << -1LL;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << -1LL;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << -1LL;
    // 2^64 is one more than 64 unsigned bits hold. Converting a double that is out of range is
    // undefined in C++, so the range is checked before the cast.
    QTest::newRow("2^64") << 18446744073709551616.0 << -1LL;
    QTest::newRow("2^62") << 4611686018427387904.0 << 4611686018427387904LL;
}

void TestMacRules::wholeCounts()
{
    QFETCH(double, value);
    QFETCH(qint64, count);
    QCOMPARE(wholeCount(value), optionalCount(count));
}

void TestMacRules::vram_data()
{
    QTest::addColumn<double>("megabytes");
    QTest::addColumn<qint64>("bytes"); // -1: no value

    QTest::newRow("8192") << 8192.0 << 8589934592LL;
    // The part megabyte is dropped before the multiplication: 1536 * 1048576 = 1610612736.
    // Multiplying 1536.9 first would give 1611556454.
    QTest::newRow("part megabytes") << 1536.9 << 1610612736LL;
    QTest::newRow("zero") << 0.0 << 0LL;
    QTest::newRow("negative") << -8.0 << -1LL;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << -1LL;
    // 2^44 megabytes is itself a valid count, but times 2^20 it is 2^64 bytes, which would wrap to
    // 0. The product has to be checked, not just the input.
    QTest::newRow("too large for bytes") << 17592186044416.0 << -1LL;
}

void TestMacRules::vram()
{
    QFETCH(double, megabytes);
    QFETCH(qint64, bytes);
    QCOMPARE(vramBytesFromMegabytes(megabytes), optionalCount(bytes));
}

void TestMacRules::gpuMemoryUsed_data()
{
    QTest::addColumn<double>("used"); // -1: not in the statistics
    QTest::addColumn<double>("free");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("inUseSystem");
    QTest::addColumn<qint64>("memUsed"); // -1: no value

    // The sources are tried in turn: the used bytes, the total less the free bytes, then the
    // system memory in use. The 5.0 in the first rows would show if the last source were taken too
    // early.
    QTest::newRow("used bytes first") << 3e9 << 1.0 << 8589934592LL << 5.0 << 3000000000LL;
    QTest::newRow("total less free") << -1.0 << 1073741824.0 << 8589934592LL << 5.0 << 7516192768LL;
    // 1073741824 less 2000000000 is below zero and gives 0. That is still an answer, so the system
    // memory is not asked.
    QTest::newRow("more free than total") << -1.0 << 2e9 << 1073741824LL << 5.0 << 0LL;
    // Free bytes say nothing without a total, so this falls through to the system memory.
    QTest::newRow("free without total") << -1.0 << 1e9 << -1LL << 777.0 << 777LL;
    QTest::newRow("system memory in use") << -1.0 << -1.0 << 8589934592LL << 777.9 << 777LL;
    // A total alone is no reason to report a figure: the result is no value, not 0.
    QTest::newRow("nothing") << -1.0 << -1.0 << 8589934592LL << -1.0 << -1LL;
}

void TestMacRules::gpuMemoryUsed()
{
    QFETCH(double, used);
    QFETCH(double, free);
    QFETCH(qint64, total);
    QFETCH(double, inUseSystem);
    QFETCH(qint64, memUsed);
    QCOMPARE(collect::mac::gpuMemoryUsed(optionalCell(used), optionalCell(free),
                                         optionalCount(total), optionalCell(inUseSystem)),
             optionalCount(memUsed));
}

// Runs the slots under a QCoreApplication, so no display is needed. As the class with Q_OBJECT is
// declared in a .cpp file, its .moc has to be included after it.
QTEST_GUILESS_MAIN(TestMacRules)
#include "tst_macrules.moc"
