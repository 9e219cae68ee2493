/*
 * Checks how texts read from hardware attribute files become metric series, for sensor chips,
 * power supplies, and thermal zones with cooling devices. Each test builds the texts by hand or
 * loads them with recorded(), passes them to one of the add...Families functions, and compares the
 * result as the plain strings that lines() makes. The families are appended to a list the test
 * owns, and their order is part of what is checked, both by the full comparisons and by
 * stemsSorted(). The file name filters and the chip label are also tested by themselves.
 */
#include "metrics/node/hardwarehwmon.h"
#include "metrics/node/hardwaresupplies.h"
#include "metrics/node/hardwarethermal.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace metrics;
using namespace metrics::node;

namespace {

// Every series as `stem{name="value",...} value`, the value to 12 digits.
QStringList lines(const MetricFamilies& families)
{
    QStringList out;
    for (const MetricFamily& family : families) {
        for (const MetricSeries& series : family.series) {
            QStringList labels;
            for (const MetricLabel& label : series.labels)
                labels << QString::fromLatin1(label.name) + QStringLiteral("=\"") + label.value +
                              u'"';
            out << QString::fromLatin1(family.stem) + u'{' + labels.join(u',') +
                       QStringLiteral("} ") + QString::number(series.value, 'g', 12);
        }
    }
    return out;
}

// A directory of the recorded tree, its files as read; only those `wanted`.
AttributeTexts recorded(const QString& dir, bool (*wanted)(QStringView))
{
    AttributeTexts texts;
    const QDir place(QStringLiteral(VISTREL_TEST_DATA "/node/hardware/root/") + dir);
    // Sorted by name, so the texts come in the same order on each file system.
    for (const QString& name : place.entryList(QDir::Files, QDir::Name)) {
        QFile file(place.filePath(name));
        if (wanted(name) && file.open(QIODevice::ReadOnly))
            texts.append({name, QString::fromUtf8(file.readAll())});
    }
    return texts;
}

// The comparison is strict, so a stem that appears twice fails as well as one out of order. An
// empty list or a single family passes.
bool stemsSorted(const MetricFamilies& families)
{
    for (qsizetype i = 1; i < families.size(); ++i) {
        if (!(families[i - 1].stem < families[i].stem))
            return false;
    }
    return true;
}

} // namespace

class TestNodeHardware : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slot ending in _data first, then the slot of the same name once for each
    // row it added. The two are matched by name alone, so they must be renamed together.
    void chipLabels_data();
    void chipLabels();
    void sensorFiles_data();
    void sensorFiles();
    void recordedChips();
    void supplies();
    void thermal();
};

// The expected label comes from the last two parts of the device path, in lower case, joined by an
// underscore. Colons stay, while dots and other characters become underscores:
// "platform/coretemp.0" gives "platform_coretemp_0". With no device the chip's name is used,
// cleaned the same way, and with no usable name the directory.
void TestNodeHardware::chipLabels_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("label");
    QTest::newRow("platform") << "sys/devices/platform/coretemp.0"
                              << "coretemp\n"
                              << "hwmon3"
                              << "platform_coretemp_0";
    QTest::newRow("pci") << "sys/devices/pci0000:00/0000:00:18.3"
                         << "k10temp\n"
                         << "hwmon1"
                         << "pci0000:00_0000:00:18_3";
    QTest::newRow("behind a bridge") << "sys/devices/pci0000:00/0000:00:03.1/0000:0b:00.0"
                                     << "amdgpu\n"
                                     << "hwmon2"
                                     << "0000:00:03_1_0000:0b:00_0";
    QTest::newRow("nvme") << "sys/devices/pci0000:00/0000:00:01.2/0000:02:00.0/nvme/nvme0"
                          << "nvme\n"
                          << "hwmon0"
                          << "nvme_nvme0";
    // The slash at the end adds no empty part: the label is still made of "device:00" and
    // "ACPI000D:00".
    QTest::newRow("acpi, upper case") << "sys/devices/LNXSYSTM:00/device:00/ACPI000D:00/"
                                      << "power_meter\n"
                                      << "hwmon6"
                                      << "device:00_acpi000d:00";
    QTest::newRow("device alone") << "ACPI000D:00"
                                  << ""
                                  << "hwmon6"
                                  << "acpi000d:00";
    QTest::newRow("no device") << ""
                               << "Example-Chip\n"
                               << "hwmon7"
                               << "example_chip";
    QTest::newRow("nothing but its place") << ""
                                           << ""
                                           << "hwmon9"
                                           << "hwmon9";
    // Blanks and a newline count as no name, so the directory is used here too.
    QTest::newRow("a name of blanks") << ""
                                      << " \n"
                                      << "hwmon9"
                                      << "hwmon9";
    // The ä would leave an underscore in front, which is cut off. The emoji is two UTF-16 units in
    // a QString but gives a single underscore.
    QTest::newRow("wide characters") << "sys/devices/äb/x😀y"
                                     << ""
                                     << "hwmon1"
                                     << "b_x_y";
}

void TestNodeHardware::chipLabels()
{
    QFETCH(QString, device);
    QFETCH(QString, name);
    QFETCH(QString, dir);
    QFETCH(QString, label);
    QCOMPARE(hwmonChipLabel(device, name, dir), label);
}

// One chip's files, in the families they make: units, the bare and the
// input file of a sensor, a chip's own settings, and texts that are no
// number left out.
void TestNodeHardware::sensorFiles_data()
{
    QTest::addColumn<QStringList>("files"); // name=text
    QTest::addColumn<QStringList>("expected");
    // Temperatures are divided by 1000, so 52000 becomes 52. That holds for crit_alarm as well,
    // where 1 becomes 0.001, while type has no unit and stays 4. The label text becomes a label of
    // a series whose value is 1.
    QTest::newRow("temperature")
        << QStringList{"temp1_input=52000\n",        "temp1_max=100000\n", "temp1_crit_alarm=1\n",
                       "temp1_label=Package id 0\n", "temp1_type=4\n",     "temp1_fault=0\n"}
        << QStringList{"hwmon_sensor_label{chip=\"c\",label=\"Package id 0\",sensor=\"temp1\"} 1",
                       "hwmon_temp_celsius{chip=\"c\",sensor=\"temp1\"} 52",
                       "hwmon_temp_crit_alarm_celsius{chip=\"c\",sensor=\"temp1\"} 0.001",
                       "hwmon_temp_fault{chip=\"c\",sensor=\"temp1\"} 0",
                       "hwmon_temp_max_celsius{chip=\"c\",sensor=\"temp1\"} 100",
                       "hwmon_temp_type{chip=\"c\",sensor=\"temp1\"} 4"};
    // The input file gives the family its plain name with the unit, hwmon_fan_rpm, and beep is
    // renamed to beep_enabled. Fan and pwm values are not scaled.
    QTest::newRow("fan and pwm") << QStringList{"fan1_input=1205\n", "fan1_min=300\n",
                                                "fan1_target=900\n", "fan1_alarm=0\n",
                                                "fan1_beep=1\n",     "fan1_pulses=2\n",
                                                "pwm1=128\n",        "pwm1_enable=5\n"}
                                 << QStringList{
                                        "hwmon_fan_alarm{chip=\"c\",sensor=\"fan1\"} 0",
                                        "hwmon_fan_beep_enabled{chip=\"c\",sensor=\"fan1\"} 1",
                                        "hwmon_fan_min_rpm{chip=\"c\",sensor=\"fan1\"} 300",
                                        "hwmon_fan_pulses{chip=\"c\",sensor=\"fan1\"} 2",
                                        "hwmon_fan_rpm{chip=\"c\",sensor=\"fan1\"} 1205",
                                        "hwmon_fan_target_rpm{chip=\"c\",sensor=\"fan1\"} 900",
                                        "hwmon_pwm{chip=\"c\",sensor=\"pwm1\"} 128",
                                        "hwmon_pwm_enable{chip=\"c\",sensor=\"pwm1\"} 5"};
    // Volts, amperes and the interval are divided by 1000; power, its accuracy and energy by
    // 1000000. So 1530 gives 1.53 A, 95000 gives 0.095, and 91234567890 gives 91234.56789 J, which
    // the 12 digits of lines() show in full.
    QTest::newRow("electrical")
        << QStringList{"in1_input=12096\n",           "curr1_input=1530\n",
                       "power1_average=35000000\n",   "power1_input=18507000\n",
                       "power1_accuracy=95000\n",     "power1_average_interval=1000\n",
                       "energy1_input=91234567890\n", "cpu0_vid=1550\n"}
        << QStringList{"hwmon_cpu_vid_volts{chip=\"c\",sensor=\"cpu0\"} 1.55",
                       "hwmon_curr_amps{chip=\"c\",sensor=\"curr1\"} 1.53",
                       "hwmon_energy_joule_total{chip=\"c\",sensor=\"energy1\"} 91234.56789",
                       "hwmon_in_volts{chip=\"c\",sensor=\"in1\"} 12.096",
                       "hwmon_power_accuracy{chip=\"c\",sensor=\"power1\"} 0.095",
                       "hwmon_power_average_interval_seconds{chip=\"c\",sensor=\"power1\"} 1",
                       "hwmon_power_average_watt{chip=\"c\",sensor=\"power1\"} 35",
                       "hwmon_power_watt{chip=\"c\",sensor=\"power1\"} 18.507"};
    // Milli-percent, as a ratio.
    QTest::newRow("humidity") << QStringList{"humidity1_input=45100\n"}
                              << QStringList{
                                     "hwmon_humidity{chip=\"c\",sensor=\"humidity1\"} 0.451"};
    // When a sensor has both files, the bare one takes the plain family and the other gets "input"
    // in its name, so in3 gives 1.2 and 1.1 in two families. A bare fan file has no rpm in its
    // family name, but a bare temperature is still scaled: 12 gives 0.012.
    QTest::newRow("bare and input")
        << QStringList{"in3=1200\n", "in3_input=1100\n", "temp5=12\n", "fan3=77\n"}
        << QStringList{"hwmon_fan{chip=\"c\",sensor=\"fan3\"} 77",
                       "hwmon_in_input_volts{chip=\"c\",sensor=\"in3\"} 1.1",
                       "hwmon_in_volts{chip=\"c\",sensor=\"in3\"} 1.2",
                       "hwmon_temp_celsius{chip=\"c\",sensor=\"temp5\"} 0.012"};
    // A setting without a number in its file name gets sensor number 0, as in "vrm0"; intrusion0
    // already has one. The interval is scaled from 1100 to 1.1, the vrm value is left as it is.
    QTest::newRow("chip settings")
        << QStringList{"beep_enable=1\n", "vrm=9.1\n", "update_interval=1100\n",
                       "intrusion0_alarm=1\n"}
        << QStringList{"hwmon_beep_enabled{chip=\"c\",sensor=\"beep_enable0\"} 1",
                       "hwmon_intrusion_alarm{chip=\"c\",sensor=\"intrusion0\"} 1",
                       "hwmon_update_interval_seconds{chip=\"c\",sensor=\"update_interval0\"} 1.1",
                       "hwmon_voltage_regulator_version{chip=\"c\",sensor=\"vrm0\"} 9.1"};
    // Three of the ten files give a series. The number is read as a number, so "temp01" is sensor
    // temp1, and when it is absent, as in "temp_1x", the sensor is temp0. An empty property after
    // the underscore, letters straight after the number, a number too long to hold and unknown
    // kinds of file are dropped.
    QTest::newRow("odd names")
        << QStringList{"temp01_max=5\n",
                       "temp_1x=5\n",
                       "temp1_auto_point1_temp=4000\n",
                       "temp2_=1\n",
                       "fan4x=1\n",
                       "temp1234567890123456789_input=1\n",
                       "name=x\n",
                       "freq1_input=500000000\n",
                       "uevent=\n",
                       "chip_alarm=1\n"}
        << QStringList{"hwmon_temp_1x_celsius{chip=\"c\",sensor=\"temp0\"} 0.005",
                       "hwmon_temp_auto_point1_temp_celsius{chip=\"c\",sensor=\"temp1\"} 4",
                       "hwmon_temp_max_celsius{chip=\"c\",sensor=\"temp1\"} 0.005"};
    // Newlines at the end are removed, even two of them, but other blanks are not, so " 7000 "
    // gives nothing. An exponent, a plus sign and "nan" are accepted, hexadecimal is not. The 23
    // nines are kept as a floating-point value, which prints as 1e+23.
    QTest::newRow("texts that are no number")
        << QStringList{"temp1_input=not a number\n",
                       "temp2_input= 7000 \n",
                       "in1_input=0x10\n",
                       "in2_input=1e3\n",
                       "fan1_input=+300\n",
                       "fan2_input=99999999999999999999999\n",
                       "fan3_input=\n",
                       "temp3_input=nan\n",
                       "temp4_input=48000\n\n",
                       "power1_model_number=PMM-1\n"}
        << QStringList{"hwmon_fan_rpm{chip=\"c\",sensor=\"fan1\"} 300",
                       "hwmon_fan_rpm{chip=\"c\",sensor=\"fan2\"} 1e+23",
                       "hwmon_in_volts{chip=\"c\",sensor=\"in2\"} 1",
                       "hwmon_temp_celsius{chip=\"c\",sensor=\"temp3\"} nan",
                       "hwmon_temp_celsius{chip=\"c\",sensor=\"temp4\"} 48"};
    // The label loses just its newline; the two blanks on either side stay.
    QTest::newRow("a label keeps its blanks")
        << QStringList{"temp1_label=  Core 0  \n", "temp1_input=1000\n"}
        << QStringList{"hwmon_sensor_label{chip=\"c\",label=\"  Core 0  \",sensor=\"temp1\"} 1",
                       "hwmon_temp_celsius{chip=\"c\",sensor=\"temp1\"} 1"};
    // The device's file comes after the chip's own and wins.
    QTest::newRow("the later file wins")
        << QStringList{"temp1_input=1000\n", "temp1_input=2000\n"}
        << QStringList{"hwmon_temp_celsius{chip=\"c\",sensor=\"temp1\"} 2"};
    // Names that clean up alike: the first in the sensor's order.
    QTest::newRow("alike once cleaned")
        << QStringList{"temp1_crit=1000\n", "temp1_!crit=2000\n"}
        << QStringList{"hwmon_temp_crit_celsius{chip=\"c\",sensor=\"temp1\"} 2"};
}

void TestNodeHardware::sensorFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    // With an empty name the chip gets no hwmon_chip_names series, which is why no row expects
    // one.
    HwmonChipTexts chip{QStringLiteral("c"), QString(), {}};
    for (const QString& file : files) {
        // Cut at the first equals sign, so a text may contain more of them. Each row's files must
        // have one: first() can't take the -1 that indexOf() returns otherwise.
        const qsizetype cut = file.indexOf(u'=');
        chip.files.append({file.first(cut), file.sliced(cut + 1)});
    }
    MetricFamilies families;
    addHwmonFamilies({chip}, families);
    QCOMPARE(lines(families), expected);
    QVERIFY(stemsSorted(families));
}

// The recorded tree's chips, read as the reader reads them: a chip's name
// annotates it only from its own name file, and two chips with the same
// label keep apart by the series they have.
void TestNodeHardware::recordedChips()
{
    const QString devices = QStringLiteral("sys/devices/");
    QList<HwmonChipTexts> chips;
    const auto chip = [&](const QString& label, const QString& dir, const QString& device,
                          const QString& name) {
        HwmonChipTexts texts{label, name, recorded(devices + dir, isHwmonSensorFile)};
        // The device's files have to come after those of the hwmon directory, because the later of
        // two files with the same name wins.
        if (!device.isEmpty())
            texts.files += recorded(devices + device, isHwmonSensorFile);
        chips.append(texts);
    };
    chip("platform_coretemp_0", "platform/coretemp.0/hwmon/hwmon3", "platform/coretemp.0",
         "coretemp\n");
    chip("platform_it87_552", "platform/it87.552/hwmon/hwmon8", "platform/it87.552", "");
    MetricFamilies families;
    addHwmonFamilies(chips, families);
    const QStringList got = lines(families);
    // These lines are only looked for among the others, so further recorded files may add series
    // without failing here. Each line is also the failure message.
    for (const char* line :
         {"hwmon_chip_names{chip=\"platform_coretemp_0\",chip_name=\"coretemp\"} 1",
          "hwmon_sensor_label{chip=\"platform_coretemp_0\",label=\"Core 1\",sensor=\"temp3\"} 1",
          "hwmon_temp_crit_alarm_celsius{chip=\"platform_coretemp_0\",sensor=\"temp3\"} 0.001",
          "hwmon_temp_celsius{chip=\"platform_it87_552\",sensor=\"temp1\"} 41",
          "hwmon_fan_rpm{chip=\"platform_it87_552\",sensor=\"fan1\"} 2100",
          "hwmon_in_max_volts{chip=\"platform_it87_552\",sensor=\"in0\"} 3.06"})
        QVERIFY2(got.contains(QLatin1String(line)), line);
    // Two chips were added but one was given a name, so there is one such series.
    QCOMPARE(got.filter(QStringLiteral("hwmon_chip_names")).size(), 1);
    // Only what makes a family is read.
    for (const char* file : {"temp1_input", "in0_label", "pwm1", "update_interval", "vrm"})
        QVERIFY2(isHwmonSensorFile(QString::fromLatin1(file)), file);
    // A chip's name file is refused here because the name reaches the families through its own
    // member and not as a sensor file.
    for (const char* file :
         {"name", "uevent", "freq1_input", "chip_alarm", "fan4x", "temp2_", "modalias"})
        QVERIFY2(!isHwmonSensorFile(QString::fromLatin1(file)), file);
    // The four are counted over both chips. The filter looks for the text anywhere in a line, but
    // families such as hwmon_temp_crit_alarm_celsius don't contain it.
    QCOMPARE(got.filter(QStringLiteral("hwmon_temp_celsius")).size(), 4);
}

// Numeric attributes become one family each. Texts such as the status and the manufacturer become
// labels of a single power_supply_info series per supply, in alphabetical order together with
// power_supply. Values may be negative, as the current of -1.3 shows.
void TestNodeHardware::supplies()
{
    const QString devices = QStringLiteral("sys/devices/");
    const QList<SupplyTexts> recordedSupplies = {
        {QStringLiteral("BAT0"),
         recorded(devices + "LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00/device:1f/PNP0C09:00/PNP0C0A:00/"
                            "power_supply/BAT0",
                  isSupplyAttribute)},
        {QStringLiteral("battery"),
         recorded(devices + "platform/example-fuel-gauge/power_supply/battery", isSupplyAttribute)},
    };
    MetricFamilies families;
    addSupplyFamilies(recordedSupplies, families);
    QVERIFY(stemsSorted(families));
    const QStringList got = lines(families);
    for (const char* line :
         {"power_supply_capacity{power_supply=\"BAT0\"} 81",
          "power_supply_cyclecount{power_supply=\"BAT0\"} 212",
          "power_supply_energy_watthour{power_supply=\"BAT0\"} 40.5",
          "power_supply_energy_full{power_supply=\"BAT0\"} 50",
          "power_supply_power_watt{power_supply=\"BAT0\"} 8.1",
          "power_supply_voltage_min_design{power_supply=\"BAT0\"} 11.58",
          "power_supply_info{capacity_level=\"Normal\",manufacturer=\"SMP\",model_name="
          "\"5B10W13930\",power_supply=\"BAT0\",serial_number=\"965\",status=\"Discharging\","
          "technology=\"Li-poly\",type=\"Battery\"} 1",
          "power_supply_charge_ampere{power_supply=\"battery\"} 2.6",
          "power_supply_current_ampere{power_supply=\"battery\"} -1.3",
          "power_supply_temp_celsius{power_supply=\"battery\"} 29.1",
          "power_supply_temp_alert_max_celsius{power_supply=\"battery\"} 45",
          "power_supply_time_to_full_seconds{power_supply=\"battery\"} 4320"})
        QVERIFY2(got.contains(QLatin1String(line)), line);
    // What the families have no name for is not read at all.
    for (const char* file :
         {"alarm", "current_avg", "charge_control_end_threshold", "uevent", "charge_behaviour"})
        QVERIFY2(!isSupplyAttribute(QString::fromLatin1(file)), file);

    // Odd texts: left out, the rest of the supply kept.
    const QList<SupplyTexts> odd = {
        {QStringLiteral("odd"),
         {{"capacity", "250\n"},
          {"capacity", "251\n"},
          {"online", "yes\n"},
          {"voltage_now", "\n"},
          {"energy_now", "99999999999999999999\n"},
          {"power_now", " 5000000 \n"},
          {"status", "  \n"},
          {"type", "Battery\n"},
          {"type", "Mains\n"},
          {"model_name", "Model \"X\"\\\n"}}},
        {QStringLiteral("empty"), {}},
    };
    // The list still holds the recorded supplies, and the comparison below covers every line.
    families.clear();
    addSupplyFamilies(odd, families);
    // A supply with no attributes still gets its info series, with its name as the only label.
    // Within that family the supplies keep the order of the input, "odd" before "empty".
    QCOMPARE(lines(families),
             (QStringList{"power_supply_capacity{power_supply=\"odd\"} 250",
                          "power_supply_info{model_name=\"Model \"X\"\\\",power_supply=\"odd\","
                          "type=\"Battery\"} 1",
                          "power_supply_info{power_supply=\"empty\"} 1",
                          "power_supply_power_watt{power_supply=\"odd\"} 5"}));
}

void TestNodeHardware::thermal()
{
    MetricFamilies families;
    // A zone is its number, type and temperature; a cooling device is its number, type, current
    // and highest state. A zone whose temperature is empty or not a number gives no series, while
    // an empty type is kept as an empty label. Each state stands alone: device 1 has a current
    // state but no highest one, and device 7 has neither.
    addThermalFamilies({{"0", "acpitz\n", "53000\n"},
                        {"1", "my zone type\n", "-5000\n"},
                        {"2", "iwlwifi_1\n", ""},
                        {"3", "x86_pkg_temp\n", "warm\n"},
                        {"4", "", "12345\n"}},
                       {{"0", "Processor\n", " 3 \n", "3\n"},
                        {"1", "TCC Offset\n", "-1\n", ""},
                        {"7", "", "", ""}},
                       families);
    // The cooling families come first because stems are sorted, although the zones were passed
    // first. Temperatures are divided by 1000, so -5000 gives -5; states are not scaled.
    QCOMPARE(lines(families),
             (QStringList{"cooling_device_cur_state{name=\"0\",type=\"Processor\"} 3",
                          "cooling_device_cur_state{name=\"1\",type=\"TCC Offset\"} -1",
                          "cooling_device_max_state{name=\"0\",type=\"Processor\"} 3",
                          "thermal_zone_temp{type=\"acpitz\",zone=\"0\"} 53",
                          "thermal_zone_temp{type=\"my zone type\",zone=\"1\"} -5",
                          "thermal_zone_temp{type=\"\",zone=\"4\"} 12.345"}));
    QVERIFY(stemsSorted(families));
    // The digits are returned only when they are all that follows the prefix. No digits, a letter
    // after them or another prefix give an empty result, so a directory of another kind is not
    // taken for a zone.
    QCOMPARE(numberAfter(u"thermal_zone12", u"thermal_zone"), u"12");
    QVERIFY(numberAfter(u"thermal_zone", u"thermal_zone").isEmpty());
    QVERIFY(numberAfter(u"thermal_zone1a", u"thermal_zone").isEmpty());
    QVERIFY(numberAfter(u"cooling_device3", u"thermal_zone").isEmpty());
}

// No application object is created, so the tests here must not need one, for instance for an event
// loop. The .moc file is included below because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestNodeHardware)
#include "tst_nodehardware.moc"
