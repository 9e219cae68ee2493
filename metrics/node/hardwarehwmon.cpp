/*
 * Builds metric families from the attribute texts of hardware monitoring chips. Each file name is
 * split into kind, number and attribute, files with the same kind and number are gathered into one
 * sensor, and each attribute that reads as a number becomes a series scaled by its kind. All chips
 * feed one collection, which is written out once after the last of them. The file filter and the
 * builder split names and test kinds the same way, so they agree on which files count. The
 * cleaning that makes chip labels also makes the attribute part of a stem.
 */
#include "metrics/node/hardwarehwmon.h"

#include <QMap>

namespace metrics::node {

namespace {

// The kinds of sensor files the families are made from; a chip's other
// files (its name, uevent, a GPU's freq1_input) are not.
constexpr QStringView kSensorTypes[] = {
    u"vrm",  u"beep_enable", u"update_interval", u"in",     u"cpu",      u"fan",       u"pwm",
    u"temp", u"curr",        u"power",           u"energy", u"humidity", u"intrusion",
};

// The match is exact, so "temp" passes and the "freq" of "freq1_input" does not. A new kind needs
// its entry in the table before the filter or the builder takes it.
bool isSensorType(QStringView type)
{
    for (const QStringView known : kSensorTypes) {
        if (type == known)
            return true;
    }
    return false;
}

// ASCII digits only: QChar::isDigit() would take other scripts' digits too, and hwmonName() would
// then let them through into labels.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A file's name as kind, number and attribute: "temp1_crit_alarm" is temp,
// 1, crit_alarm; "pwm1" has no attribute; "update_interval" neither a
// number. The kind is the name's start up to its first digit, the number
// all the digits there; a name with no digit is a kind of its own, and one
// whose number is followed by anything but "_" and more is kind, no number
// and the rest after the kind's last "_" ("temp_1x": temp, 0, 1x).
struct FileName
{
    QStringView type;
    qint64 number = 0;
    QStringView property;
};

// The views in the result point into the name passed in, which has to outlive them.
std::optional<FileName> splitFileName(QStringView name)
{
    qsizetype typeEnd = 0;
    while (typeEnd < name.size() && !isDigit(name[typeEnd]))
        ++typeEnd;
    // An empty name, or one that starts with a digit, has no kind.
    if (typeEnd == 0)
        return std::nullopt;
    if (typeEnd == name.size())
        return FileName{name, 0, {}};
    qsizetype digitsEnd = typeEnd;
    while (digitsEnd < name.size() && isDigit(name[digitsEnd]))
        ++digitsEnd;
    const QStringView rest = name.sliced(digitsEnd);
    if (rest.isEmpty() || (rest.startsWith(u'_') && rest.size() > 1)) {
        // More digits than a sensor number has: no sensor of ours.
        if (digitsEnd - typeEnd > 18)
            return std::nullopt;
        // Eighteen digits stay below the 64-bit limit of about 9.2e18, so the conversion cannot
        // overflow. Leading zeros are lost: "temp01" and "temp1" come out as the same sensor.
        return FileName{name.first(typeEnd), name.sliced(typeEnd, digitsEnd - typeEnd).toLongLong(),
                        rest.isEmpty() ? QStringView() : rest.sliced(1)};
    }
    // Searches back from just before the first digit and stops short of index 0, so the kind is
    // never empty. "temp_1x" has its first digit at 5 and its '_' at 4, which gives temp and 1x;
    // "temp1x" and "temp1_" find no '_' there and are dropped.
    for (qsizetype end = typeEnd - 1; end > 0; --end) {
        if (name[end] == u'_')
            return FileName{name.first(end), 0, name.sliced(end + 1)};
    }
    return std::nullopt;
}

// A sensor file's number: plain decimal or exponent form, signed, with no
// blank around it.
std::optional<double> sensorNumber(QStringView text)
{
    text = withoutLineEnd(text);
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// What was read for one kind and number, such as temp1. The map holds one text an attribute and
// runs in attribute order, the bare file's empty key first.
struct Sensor
{
    QString type;
    QMap<QString, QString> elements; // attribute ("" for none) -> text
};

// One attribute of a sensor: the family it is in and its value.
void addElement(FamiliesByStem& families, const QList<MetricLabel>& labels, const QString& type,
                const QString& element, bool hasBare, double value)
{
    // The stem grows in steps: temp and crit give "hwmon_temp_crit", and the branch for the unit
    // adds "_celsius", so a text of 105000 ends as 105 in "hwmon_temp_crit_celsius".
    QByteArray name = "hwmon_" + type.toUtf8();
    // Without the suffix, a bare file and an input file would share stem and labels, and the later
    // one would be left out as a duplicate.
    if (element == u"input") {
        // A bare file ("in3") is the input; an input file beside it is apart.
        if (hasBare)
            name += "_input";
    } else if (!element.isEmpty()) {
        name += '_' + hwmonName(element).toUtf8();
    }
    const QByteArray typeText = type.toUtf8();
    const QByteArray elementText = element.toUtf8();
    const auto add = [&](const QByteArray& stem, const QByteArray& help, double scaled,
                         MetricType kind = MetricType::Gauge) {
        families.add(stem, help, labels, scaled, kind);
    };
    // These flags are matched before the kinds: taken as a temperature, a temp1_alarm of 1 would
    // come out as 0.001 degrees.
    if (element == u"fault" || element == u"alarm") {
        add(name, "Hardware sensor " + elementText + " status (" + typeText + ")", value);
    } else if (element == u"beep") {
        add(name + "_enabled", "Hardware monitor sensor has beeping enabled", value);
    } else if (type == u"in" || type == u"cpu") {
        add(name + "_volts", "Hardware monitor for voltage (" + elementText + ")", value * 0.001);
    } else if (type == u"temp" && element != u"type") {
        // The type attribute is a code, not a reading, so it is kept from this scaling and reaches
        // the last branch as it was read.
        add(name + "_celsius",
            "Hardware monitor for temperature (" +
                (element.isEmpty() ? QByteArray("input") : elementText) + ")",
            value * 0.001);
    } else if (type == u"curr") {
        add(name + "_amps", "Hardware monitor for current (" + elementText + ")", value * 0.001);
    } else if (type == u"energy") {
        // Energy adds up over time, so it is a counter where the other kinds are gauges; 2500000
        // microjoules read 2.5.
        add(name + "_joule_total", "Hardware monitor for joules used so far (" + elementText + ")",
            value / 1e6, MetricType::Counter);
    } else if (type == u"power" && element == u"accuracy") {
        // The accuracy and the intervals have to come before the general power branch, which would
        // name them "_watt".
        add(name, "Hardware monitor power meter accuracy, as a ratio", value / 1e6);
    } else if (type == u"power" &&
               (element == u"average_interval" || element == u"average_interval_min" ||
                element == u"average_interval_max")) {
        add(name + "_seconds", "Hardware monitor power usage update interval (" + elementText + ")",
            value * 0.001);
    } else if (type == u"power") {
        add(name + "_watt", "Hardware monitor for power usage in watts (" + elementText + ")",
            value / 1e6);
    } else if (type == u"humidity") {
        // Milli-percent, as a ratio.
        add(name,
            "Hardware monitor for humidity, as a ratio (multiply with 100.0 to get the humidity "
            "as a percentage) (" +
                elementText + ")",
            value / 1e5);
    } else if (type == u"fan" && (element == u"input" || element == u"min" || element == u"max" ||
                                  element == u"target")) {
        add(name + "_rpm", "Hardware monitor for fan revolutions per minute (" + elementText + ")",
            value);
    } else {
        // Takes what has no unit here, unscaled: a pwm1 of 128 gives "hwmon_pwm" 128, and fan1_div
        // lands here too, being no speed.
        add(name, "Hardware monitor " + typeText + " element " + elementText, value);
    }
}

void addSensor(FamiliesByStem& families, const QString& chip, const QString& key,
               const Sensor& sensor)
{
    const QList<MetricLabel> labels = {{"chip", chip}, {"sensor", key}};
    const QString bare = sensor.elements.value(QString());
    // Settings of the whole chip, each in a file of its own.
    if (sensor.type == u"beep_enable") {
        // Compared as text: "1" is on, and anything else, even "01", reads 0.
        families.add("hwmon_beep_enabled", "Hardware beep enabled", labels,
                     withoutLineEnd(bare) == u"1" ? 1.0 : 0.0);
        return;
    }
    if (sensor.type == u"vrm" || sensor.type == u"update_interval") {
        if (const std::optional<double> value = sensorNumber(bare)) {
            if (sensor.type == u"vrm")
                families.add("hwmon_voltage_regulator_version", "Hardware voltage regulator",
                             labels, *value);
            else
                families.add("hwmon_update_interval_seconds", "Hardware monitor update interval",
                             labels, *value * 0.001);
        }
        return;
    }
    const bool hasBare = sensor.elements.contains(QString());
    for (auto it = sensor.elements.begin(); it != sensor.elements.end(); ++it) {
        // Handled before the number test, which would drop most names and make a reading of a
        // label such as "5".
        if (it.key() == u"label") {
            families.add(
                "hwmon_sensor_label", "Label for given chip and sensor",
                {{"chip", chip}, {"label", withoutLineEnd(it.value()).toString()}, {"sensor", key}},
                1.0);
            continue;
        }
        // A text that is no number costs this attribute only; the sensor's others still get their
        // series.
        if (const std::optional<double> value = sensorNumber(it.value()))
            addElement(families, labels, sensor.type, it.key(), hasBare, *value);
    }
}

} // namespace

QString hwmonName(QStringView name)
{
    QString clean;
    clean.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            ++i; // one character, one '_'
        const QChar lower = c.toLower();
        const bool kept =
            (lower >= u'a' && lower <= u'z') || isDigit(lower) || lower == u':' || lower == u'_';
        clean += kept ? lower : u'_';
    }
    // A name made of replaced characters alone is used up by this first trim and comes out empty,
    // which the callers take as no name. Inner runs stay: "Foo  Bar-" gives "foo__bar".
    qsizetype start = 0;
    while (start < clean.size() && clean[start] == u'_')
        ++start;
    qsizetype end = clean.size();
    while (end > start && clean[end - 1] == u'_')
        --end;
    return clean.sliced(start, end - start);
}

QString hwmonChipLabel(QStringView devicePath, QStringView nameText, QStringView dir)
{
    while (devicePath.endsWith(u'/'))
        devicePath.chop(1);
    if (!devicePath.isEmpty()) {
        // Without a slash lastIndexOf() gives -1, so slicing from cut + 1 takes the whole path and
        // the parent stays empty. "/sys/devices/platform/coretemp.0" splits into "coretemp.0" and
        // a parent ending in "platform", which join as "platform_coretemp_0".
        const qsizetype cut = devicePath.lastIndexOf(u'/');
        const QString device = hwmonName(devicePath.sliced(cut + 1));
        QStringView parent = cut < 0 ? QStringView() : devicePath.first(cut);
        while (parent.endsWith(u'/'))
            parent.chop(1);
        const QString kind = hwmonName(parent.sliced(parent.lastIndexOf(u'/') + 1));
        if (!kind.isEmpty() && !device.isEmpty())
            return kind + u'_' + device;
        if (!device.isEmpty())
            return device;
    }
    if (QString name = hwmonName(nameText); !name.isEmpty())
        return name;
    return hwmonName(dir);
}

bool isHwmonSensorFile(QStringView name)
{
    const std::optional<FileName> split = splitFileName(name);
    return split && isSensorType(split->type);
}

void addHwmonFamilies(const QList<HwmonChipTexts>& chips, MetricFamilies& out)
{
    FamiliesByStem families;
    for (const HwmonChipTexts& chip : chips) {
        // Without a chip label, series of different chips could not be told apart.
        if (chip.chip.isEmpty())
            continue;
        // The line feed needs no removing first: hwmonName() makes it '_' and trims it.
        if (const QString name = hwmonName(chip.nameText); !name.isEmpty())
            families.add("hwmon_chip_names", "Annotation metric for human-readable chip names",
                         {{"chip", chip.chip}, {"chip_name", name}}, 1.0);
        QMap<QString, Sensor> sensors;
        for (const AttributeText& file : chip.files) {
            const std::optional<FileName> split = splitFileName(file.name);
            if (!split || !isSensorType(split->type))
                continue;
            // A kind without a number gets 0, so update_interval is labelled "update_interval0".
            // Keys sort as text, which puts temp10 before temp2.
            Sensor& sensor = sensors[split->type.toString() + QString::number(split->number)];
            sensor.type = split->type.toString();
            // A later text replaces an earlier one, so the order of the chip's files decides which
            // directory wins.
            sensor.elements.insert(split->property.toString(), file.text);
        }
        for (auto it = sensors.cbegin(); it != sensors.cend(); ++it)
            addSensor(families, chip.chip, it.key(), it.value());
    }
    families.moveTo(out);
}

} // namespace metrics::node
