// The recorded Mac's books: what the collector tests rely on to see a leak
// or a misuse must report them.

#include "collect/macos/darwin.h"
#include "collect/macos/standin/recordedmac.h"

#include <QTest>

#include <functional>

namespace darwin = collect::darwin;
using collect::darwin::standin::RecordedMac;
using collect::darwin::standin::Value;

using Misuse = std::function<void(RecordedMac&)>;
// Lets QTest store the function in a data column, which travels as a QVariant, and hand it back
// through QFETCH.
Q_DECLARE_METATYPE(Misuse)

namespace {

// The caller owns the result: by the Create rule every call yields a reference that needs one
// CFRelease, so a row that drops the result leaks on purpose.
darwin::CFStringRef string(const char* text)
{
    return darwin::CFStringCreateWithCString(darwin::kCFAllocatorDefault, text,
                                             darwin::kCFStringEncodingUTF8);
}

// IOServiceGetMatchingServices consumes the matching dictionary, so there is nothing to release
// here. The iterator starts at 0, the null object, and the caller must pass it to IOObjectRelease.
darwin::io_iterator_t services(const char* className)
{
    darwin::io_iterator_t iterator = 0;
    darwin::IOServiceGetMatchingServices(darwin::mainPortDefault,
                                         darwin::IOServiceMatching(className), &iterator);
    return iterator;
}

} // namespace

// Each row is a small program, kept as a lambda and run by books() against a fresh RecordedMac. A
// row passes when the number of leaks and the number of faults both match.
class TestStandin : public QObject
{
    Q_OBJECT

private slots:
    void books_data();
    void books();
};

// The columns are independent: leaks counts what is still held when the row ends, faults counts
// calls that must not be made. A row of 0 and 1 therefore also shows that the fault did not leave
// a leak behind.
void TestStandin::books_data()
{
    QTest::addColumn<Misuse>("use");
    QTest::addColumn<int>("leaks");
    QTest::addColumn<int>("faults");

    QTest::newRow("string released")
        << Misuse([](RecordedMac&) { darwin::CFRelease(string("a")); }) << 0 << 0;
    QTest::newRow("string kept") << Misuse([](RecordedMac&) { string("a"); }) << 1 << 0;
    // The string has one reference, so the first release ends it and the second is the fault. The
    // leak count has to stay at 0.
    QTest::newRow("released twice") << Misuse([](RecordedMac&) {
        const darwin::CFStringRef s = string("a");
        darwin::CFRelease(s);
        darwin::CFRelease(s);
    }) << 0 << 1;
    QTest::newRow("used after release") << Misuse([](RecordedMac&) {
        const darwin::CFStringRef s = string("a");
        darwin::CFRelease(s);
        // Even a call that only asks for the type counts as a use of the dead object.
        darwin::CFGetTypeID(s);
    }) << 0 << 1;
    QTest::newRow("null released")
        << Misuse([](RecordedMac&) { darwin::CFRelease(nullptr); }) << 0 << 1;
    QTest::newRow("wrong kind") << Misuse([](RecordedMac&) {
        const darwin::CFStringRef s = string("a");
        // The cast satisfies the compiler, so the mismatch can only be noticed when the call runs.
        // The release that follows is correct and keeps the fault as the row's only entry.
        darwin::CFDataGetLength(reinterpret_cast<darwin::CFDataRef>(s));
        darwin::CFRelease(s);
    }) << 0 << 1;
    QTest::newRow("borrowed value released") << Misuse([](RecordedMac& mac) {
        const darwin::CFTypeRef d =
            mac.make(Value::dictionary({{QStringLiteral("a"), Value::number(1)}}));
        const darwin::CFStringRef key = string("a");
        // CFDictionaryGetValue lends the value, and the dictionary goes on owning it. Releasing it
        // is the one fault; releasing d afterwards must not add a second.
        darwin::CFRelease(
            darwin::CFDictionaryGetValue(static_cast<darwin::CFDictionaryRef>(d), key));
        darwin::CFRelease(key);
        darwin::CFRelease(d);
    }) << 0 << 1;
    QTest::newRow("value used after its dictionary") << Misuse([](RecordedMac& mac) {
        const darwin::CFTypeRef d =
            mac.make(Value::dictionary({{QStringLiteral("a"), Value::number(1)}}));
        const darwin::CFStringRef key = string("a");
        const void* value =
            darwin::CFDictionaryGetValue(static_cast<darwin::CFDictionaryRef>(d), key);
        darwin::CFRelease(key);
        darwin::CFRelease(d);
        // The value was never retained, so it ended with the dictionary.
        darwin::CFGetTypeID(value);
    }) << 0 << 1;
    // The CFType callbacks make the dictionary retain its key and value, so both may be released
    // once it exists and live until d goes.
    QTest::newRow("a made dictionary keeps its keys") << Misuse([](RecordedMac&) {
        const darwin::CFStringRef key = string("a");
        const int one = 1;
        const darwin::CFNumberRef number =
            darwin::CFNumberCreate(darwin::kCFAllocatorDefault, darwin::kCFNumberIntType, &one);
        const void* keys[] = {key};
        const void* values[] = {number};
        const darwin::CFDictionaryRef d = darwin::CFDictionaryCreate(
            darwin::kCFAllocatorDefault, keys, values, 1, &darwin::kCFTypeDictionaryKeyCallBacks,
            &darwin::kCFTypeDictionaryValueCallBacks);
        darwin::CFRelease(key);
        darwin::CFRelease(number);
        // A second string with the same text must find the entry, since these callbacks compare
        // keys by content and not by pointer.
        const darwin::CFStringRef again = string("a");
        QVERIFY(darwin::CFDictionaryGetValue(d, again));
        darwin::CFRelease(again);
        darwin::CFRelease(d);
    }) << 0 << 0;
    QTest::newRow("matching consumed, then released") << Misuse([](RecordedMac&) {
        const darwin::CFMutableDictionaryRef matching = darwin::IOServiceMatching("IOAccelerator");
        darwin::io_iterator_t iterator = 0;
        darwin::IOServiceGetMatchingServices(darwin::mainPortDefault, matching, &iterator);
        // The look-up has already used up the only reference, so this release is one too many.
        darwin::CFRelease(matching);
        darwin::IOObjectRelease(iterator);
    }) << 0 << 1;
    // No entry is recorded here, yet one leak is expected: an iterator over nothing must be
    // released as well.
    QTest::newRow("iterator kept")
        << Misuse([](RecordedMac&) { services("IOAccelerator"); }) << 1 << 0;
    QTest::newRow("service released twice") << Misuse([](RecordedMac& mac) {
        mac.addEntry({QStringLiteral("IOAccelerator")});
        const darwin::io_iterator_t iterator = services("IOAccelerator");
        const darwin::io_object_t service = darwin::IOIteratorNext(iterator);
        darwin::IOObjectRelease(service);
        darwin::IOObjectRelease(service);
        darwin::IOObjectRelease(iterator);
    }) << 0 << 1;
    QTest::newRow("service kept") << Misuse([](RecordedMac& mac) {
        mac.addEntry({QStringLiteral("IOAccelerator")});
        const darwin::io_iterator_t iterator = services("IOAccelerator");
        // The service comes with its own reference, which releasing the iterator does not give
        // back.
        darwin::IOIteratorNext(iterator);
        darwin::IOObjectRelease(iterator);
    }) << 1 << 0;
    // mach_host_self() hands out a port right that the caller has to give back with
    // mach_port_deallocate.
    QTest::newRow("host port kept")
        << Misuse([](RecordedMac&) { darwin::mach_host_self(); }) << 1 << 0;
    QTest::newRow("tick array freed short") << Misuse([](RecordedMac& mac) {
        mac.processorTicks = std::vector<collect::darwin::standin::ProcessorTicks>{{1, 2, 3, 4}};
        const darwin::mach_port_t host = darwin::mach_host_self();
        darwin::natural_t count = 0;
        darwin::processor_info_array_t info = nullptr;
        darwin::mach_msg_type_number_t words = 0;
        darwin::host_processor_info(host, darwin::processorCpuLoadInfo, &count, &info, &words);
        // The size is in bytes: one processor's four ticks of four bytes make 16, and only 4 are
        // given back. That is a fault, and the array still counts as leaked.
        darwin::vm_deallocate(darwin::taskSelf(), reinterpret_cast<darwin::vm_address_t>(info), 4);
        darwin::mach_port_deallocate(darwin::taskSelf(), host);
    }) << 1 << 1;
    // The process calls: what the system would refuse is a fault, a process
    // that is gone is not.
    QTest::newRow("process list into part of a pid") << Misuse([](RecordedMac&) {
        darwin::pid_t pids[2] = {};
        // Two pids take 8 bytes and 7 are offered, so the second pid would be cut.
        darwin::proc_listallpids(pids, int(sizeof pids) - 1);
    }) << 0 << 1;
    QTest::newRow("task information into too small a buffer") << Misuse([](RecordedMac& mac) {
        // The process must be there, because asking about a missing one is no fault and the short
        // buffer would go unnoticed.
        mac.processes.push_back({});
        darwin::proc_taskinfo task{};
        darwin::proc_pidinfo(0, darwin::procPidTaskInfo, 0, &task, int(sizeof task) - 8);
    }) << 0 << 1;
    QTest::newRow("information of an unknown flavour") << Misuse([](RecordedMac& mac) {
        mac.processes.push_back({});
        darwin::proc_bsdinfo bsd{};
        // The buffer has its full size, which leaves flavour 99 as the only thing wrong.
        darwin::proc_pidinfo(0, 99, 0, &bsd, int(sizeof bsd));
    }) << 0 << 1;
    QTest::newRow("information of a process gone") << Misuse([](RecordedMac&) {
        darwin::proc_bsdinfo bsd{};
        // QFAIL returns from the lambda only; books() still goes on to compare the counts.
        if (darwin::proc_pidinfo(77, darwin::procPidTBsdInfo, 0, &bsd, int(sizeof bsd)) != 0)
            QFAIL("a process that is not there answered");
    }) << 0 << 0;
    QTest::newRow("user look-up without a result") << Misuse([](RecordedMac&) {
        darwin::passwd entry{};
        char buffer[64];
        darwin::getpwuid_r(0, &entry, buffer, sizeof buffer, nullptr);
    }) << 0 << 1;
}

void TestStandin::books()
{
    QFETCH(Misuse, use);
    QFETCH(int, leaks);
    QFETCH(int, faults);

    // The darwin calls take no RecordedMac, yet their effects land in its books, so it has to
    // exist before use runs. A new one for each row keeps the counts apart.
    RecordedMac mac;
    use(mac);
    QCOMPARE(mac.leaks().size(), leaks);
    QCOMPARE(mac.faults().size(), faults);
}

QTEST_GUILESS_MAIN(TestStandin)
#include "tst_standin.moc"
