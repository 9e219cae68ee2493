/*
 * Checks the vendor looked up from a PCI id and the guess whether a GPU is integrated, made from
 * vendor, device id and memory size. Qt Test hands the rows of each _data slot one by one to the
 * slot of the same name, which compares a single call. The column names and types in QFETCH must
 * match those given to addColumn.
 */
#include "metrics/gpuclassify.h"

#include <QtTest>

using metrics::GpuVendor;

class TestGpuClassify : public QObject
{
    Q_OBJECT

private slots:
    void vendorFromPciId_data()
    {
        QTest::addColumn<uint>("id");
        QTest::addColumn<GpuVendor>("vendor");
        QTest::newRow("nvidia") << 0x10DEu << GpuVendor::Nvidia;
        QTest::newRow("ati") << 0x1002u << GpuVendor::Amd;
        QTest::newRow("amd") << 0x1022u << GpuVendor::Amd;
        QTest::newRow("intel") << 0x8086u << GpuVendor::Intel;
        QTest::newRow("apple") << 0x106Bu << GpuVendor::Apple;
        QTest::newRow("next to apple") << 0x106Cu << GpuVendor::Unknown;
        QTest::newRow("zero") << 0u << GpuVendor::Unknown;
        // The low 16 bits are the nvidia row's 0x10DE, so a lookup that cut the id to 16 bits
        // would answer Nvidia.
        QTest::newRow("high bits are not masked") << 0x110DEu << GpuVendor::Unknown;
    }

    void vendorFromPciId()
    {
        QFETCH(uint, id);
        QFETCH(GpuVendor, vendor);
        QCOMPARE(metrics::gpuVendorFromPciId(id), vendor);
    }

    void likelyIntegrated_data()
    {
        QTest::addColumn<GpuVendor>("vendor");
        QTest::addColumn<uint>("device");
        QTest::addColumn<quint64>("vram");
        QTest::addColumn<bool>("integrated");
        QTest::newRow("apple") << GpuVendor::Apple << 0u << quint64(0) << true;
        QTest::newRow("intel unknown device") << GpuVendor::Intel << 0u << quint64(0) << true;
        QTest::newRow("intel uhd") << GpuVendor::Intel << 0x9BC4u << quint64(0) << true;
        // Only the device id differs from the rows above, so it alone turns the answer.
        QTest::newRow("intel arc") << GpuVendor::Intel << 0x56A0u << quint64(0) << false;
        QTest::newRow("intel battlemage") << GpuVendor::Intel << 0xE20Bu << quint64(0) << false;
        QTest::newRow("amd 2 GiB") << GpuVendor::Amd << 0u << quint64(2147483648ULL) << true;
        QTest::newRow("amd 512 MiB") << GpuVendor::Amd << 0u << quint64(536870912ULL) << true;
        // One byte over the 2 GiB row, which makes that limit inclusive.
        QTest::newRow("amd above 2 GiB") << GpuVendor::Amd << 0u << quint64(2147483649ULL) << false;
        // Zero means not known, not small, so it does not count as below the limit.
        QTest::newRow("amd no vram known") << GpuVendor::Amd << 0u << quint64(0) << false;
        QTest::newRow("nvidia") << GpuVendor::Nvidia << 0u << quint64(1) << false;
        QTest::newRow("unknown") << GpuVendor::Unknown << 0u << quint64(1) << false;
    }

    void likelyIntegrated()
    {
        QFETCH(GpuVendor, vendor);
        QFETCH(uint, device);
        QFETCH(quint64, vram);
        QFETCH(bool, integrated);
        QCOMPARE(metrics::isLikelyIntegrated(vendor, device, vram), integrated);
    }
};

QTEST_APPLESS_MAIN(TestGpuClassify)
#include "tst_gpuclassify.moc"
