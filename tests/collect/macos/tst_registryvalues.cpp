// Registry and HID property values turned into text and numbers.

#include "collect/macos/registryvalues.h"
#include "collect/macos/standin/recordedmac.h"
#include "optionalprint.h"
#include "recordedmacs.h"

#include <QTest>

namespace darwin = collect::darwin;
using collect::darwin::standin::RecordedMac;
using collect::darwin::standin::Value;

// Lets a Value travel through QVariant, which the test table's columns and QFETCH need.
Q_DECLARE_METATYPE(Value)

class TestRegistryValues : public QObject
{
    Q_OBJECT

private slots:
    void propertyText_data();
    void propertyText();
    void propertyTextOfNull();
    void dictNumber_data();
    void dictNumber();
    void dictNumberOfNull();
};

// Strings are expected back unchanged, data is cleaned up and decoded, and other kinds give an
// empty text. QCOMPARE treats a null and an empty QString as equal, so these rows do not tell the
// two apart.
void TestRegistryValues::propertyText_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("string as it stands")
        << Value::string(QStringLiteral("Apple M2 ")) << QStringLiteral("Apple M2 ");
    // The length of 6 is spelled out because the literal would otherwise end at its NUL. Unlike
    // data, a string keeps both the NUL and its blanks.
    QTest::newRow("string keeps its NUL")
        << Value::string(QString::fromUtf8("GPU\0 1", 6)) << QString::fromUtf8("GPU\0 1", 6);
    // 8 letters and blanks, a NUL and a blank make 10 bytes. Both the NUL and the blank behind it
    // have to go, so trimming white space alone would not be enough.
    QTest::newRow("data: model, NUL and a blank")
        << Value::data(QByteArray("Apple M2\0 ", 10)) << QStringLiteral("Apple M2");
    // The NUL neither ends the text nor turns into a blank: the parts on both sides are joined.
    QTest::newRow("data: NUL in the middle")
        << Value::data(QByteArray("Radeon\0Pro", 10)) << QStringLiteral("RadeonPro");
    // White space is cut at the ends, while the blanks between the words stay.
    QTest::newRow("data: white space at both ends")
        << Value::data(" \t AMD Radeon Pro 5500M\n") << QStringLiteral("AMD Radeon Pro 5500M");
    // The bytes c2 ae are one character in UTF-8; read as Latin-1 they would become two.
    QTest::newRow("data: UTF-8") << Value::data("Intel\xc2\xae Iris\0")
                                 << QString::fromUtf8("Intel\xc2\xae Iris");
    QTest::newRow("data: NULs only") << Value::data(QByteArray(4, '\0')) << QString();
    QTest::newRow("empty data") << Value::data(QByteArray()) << QString();
    // From here on the kinds have no text form: a number is not printed, and a container is not
    // searched for a string inside it.
    QTest::newRow("number") << Value::number(8192) << QString();
    QTest::newRow("boolean") << Value::boolean(true) << QString();
    QTest::newRow("dictionary") << Value::dictionary({{QStringLiteral("model"),
                                                       Value::string(QStringLiteral("M2"))}})
                                << QString();
    QTest::newRow("array") << Value::array({Value::string(QStringLiteral("M2"))}) << QString();
}

void TestRegistryValues::propertyText()
{
    QFETCH(Value, value);
    QFETCH(QString, text);

    RecordedMac mac;
    // The test owns what make returns, so it releases the object before the recorded Mac is
    // checked.
    const darwin::CFTypeRef object = mac.make(value);
    QCOMPARE(collect::propertyText(object), text);
    darwin::CFRelease(object);
    VERIFY_CLEAN(mac);
}

void TestRegistryValues::propertyTextOfNull()
{
    RecordedMac mac;
    QCOMPARE(collect::propertyText(nullptr), QString());
    VERIFY_CLEAN(mac);
}

void TestRegistryValues::dictNumber_data()
{
    QTest::addColumn<Value>("dictionary");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<double>("number"); // NaN: no value

    const double none = qQNaN();
    // One dictionary serves most rows, with a value of each kind under its own key, so a row
    // differs from the next by its key alone. The non-ASCII key is split before its "e" because
    // that letter is a hex digit and would be drawn into the escape \x9f.
    const Value statistics = Value::dictionary({
        {QStringLiteral("VRAM,totalMB"), Value::number(8192)},
        {QStringLiteral("Device Utilization %"), Value::number(37.5)},
        {QStringLiteral("Bytes (Read)"), Value::number(-5)},
        {QStringLiteral("model"), Value::string(QStringLiteral("8192"))},
        {QStringLiteral("vendor-id"), Value::data(QByteArray("\x02\x10\x00\x00", 4))},
        {QStringLiteral("in use"), Value::inexactNumber(1e300)},
        {QStringLiteral("PerformanceStatistics"),
         Value::dictionary({{QStringLiteral("vramUsedBytes"), Value::number(1)}})},
        {QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                           "e"),
         Value::number(12)},
    });

    QTest::newRow("a whole number") << statistics << QByteArray("VRAM,totalMB") << 8192.0;
    QTest::newRow("a fraction") << statistics << QByteArray("Device Utilization %") << 37.5;
    QTest::newRow("a negative number") << statistics << QByteArray("Bytes (Read)") << -5.0;
    QTest::newRow("a UTF-8 key") << statistics
                                 << QByteArray("Gr\xc3\xb6\xc3\x9f"
                                               "e")
                                 << 12.0;
    QTest::newRow("missing key") << statistics << QByteArray("vramFreeBytes") << none;
    QTest::newRow("keys are case-sensitive") << statistics << QByteArray("vram,totalmb") << none;
    // The text "8192" looks like a number, but it is not parsed into one.
    QTest::newRow("a string") << statistics << QByteArray("model") << none;
    QTest::newRow("data") << statistics << QByteArray("vendor-id") << none;
    // The key is present and its value is a number, yet the result is empty: a failed conversion
    // must not pass on a rounded or leftover figure.
    QTest::newRow("does not convert") << statistics << QByteArray("in use") << none;
    QTest::newRow("a dictionary") << statistics << QByteArray("PerformanceStatistics") << none;
    // The key exists one level down, inside "PerformanceStatistics"; the lookup does not descend.
    QTest::newRow("not nested") << statistics << QByteArray("vramUsedBytes") << none;
    // The bytes ff fe cannot occur in UTF-8, so no key string can be made from them, and the
    // lookup has to cope with that.
    QTest::newRow("a key that is not UTF-8") << statistics << QByteArray("\xff\xfe") << none;
    // The test casts the number to a dictionary reference, so dictNumber has to check the object's
    // type before it looks anything up.
    QTest::newRow("not a dictionary") << Value::number(8192) << QByteArray("VRAM,totalMB") << none;
    QTest::newRow("an array") << Value::array({Value::number(8192)}) << QByteArray("VRAM,totalMB")
                              << none;
}

void TestRegistryValues::dictNumber()
{
    QFETCH(Value, dictionary);
    QFETCH(QByteArray, key);
    QFETCH(double, number);

    RecordedMac mac;
    const darwin::CFTypeRef object = mac.make(dictionary);
    // NaN marks the empty rows and needs qIsNaN, because NaN compares unequal even to itself.
    const std::optional<double> expected =
        qIsNaN(number) ? std::nullopt : std::optional<double>(number);
    QCOMPARE(collect::dictNumber(static_cast<darwin::CFDictionaryRef>(object), key.constData()),
             expected);
    darwin::CFRelease(object);
    VERIFY_CLEAN(mac);
}

void TestRegistryValues::dictNumberOfNull()
{
    RecordedMac mac;
    // A real dictionary is used so that the null key alone accounts for the empty result in the
    // second check.
    const darwin::CFTypeRef object =
        mac.make(Value::dictionary({{QStringLiteral("a"), Value::number(1)}}));
    QCOMPARE(collect::dictNumber(nullptr, "a"), std::nullopt);
    QCOMPARE(collect::dictNumber(static_cast<darwin::CFDictionaryRef>(object), nullptr),
             std::nullopt);
    darwin::CFRelease(object);
    VERIFY_CLEAN(mac);
}

QTEST_GUILESS_MAIN(TestRegistryValues)
#include "tst_registryvalues.moc"
