#include "collect/linux/hwmon.h"

#include "collect/linux/filereader.h"
#include "collect/linux/hardwarereadings.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <array>
#include <dirent.h>
#include <unistd.h>

namespace collect {

namespace {

const QString kHwmon = QStringLiteral("sys/class/hwmon/");

// The files an input's alarm is raised in, whichever the chip offers: its
// own, or the limits it watches.
constexpr std::array<const char*, 7> kAlarmFiles = {
    "alarm", "min_alarm", "max_alarm", "lcrit_alarm", "crit_alarm", "emergency_alarm", "cap_alarm"};

// What tells a chip from another put in its place under the same hwmonN:
// its entry in the class (a new chip is a new entry, with an inode of its
// own) and where that links to ("../../devices/<the device's path>/hwmon/
// hwmonN"). Both come from the class directory alone, so looking at every
// chip costs one listing and a readlink a chip.
struct Identity
{
    QString dir;
    quint64 inode = 0;
    QString device;
};

QList<Identity> identities(FileReader& files)
{
    QList<Identity> found;
    DIR* const dir = ::opendir(QFile::encodeName(files.absolutePath(kHwmon)).constData());
    if (!dir)
        return found;
    char target[1024];
    while (const dirent* entry = ::readdir(dir)) {
        Identity identity;
        identity.dir = QFile::decodeName(entry->d_name);
        if (numberIn(identity.dir, u"hwmon", u"") < 0)
            continue;
        identity.inode = quint64(entry->d_ino);
        const ssize_t size = ::readlinkat(dirfd(dir), entry->d_name, target, sizeof target);
        if (size > 0)
            identity.device = QFile::decodeName(QByteArray(target, qsizetype(size)));
        found.append(identity);
    }
    ::closedir(dir);
    return found;
}

// The chip's name, and where its attributes are.
void nameChip(FileReader& files, HwmonChip& chip, QString& text)
{
    const QString dir = kHwmon + chip.dir + u'/';
    chip.attributes = chip.dir + u'/';
    files.read(QString(dir + QLatin1String("name")), text);
    if (text.isEmpty()) {
        // Old kernels: the attributes, name included, are the device's.
        files.read(QString(dir + QLatin1String("device/name")), text);
        if (!text.isEmpty())
            chip.attributes = chip.dir + QLatin1String("/device/");
    }
    chip.name = text.trimmed();
}

// The input files of each kind, by their prefix and suffix: a power
// channel's average before its instant reading.
struct InputPattern
{
    HwmonKind kind;
    const char16_t* prefix;
    const char16_t* suffix;
};
constexpr InputPattern kInputs[] = {
    {HwmonKind::Fan, u"fan", u"_input"},       {HwmonKind::Temperature, u"temp", u"_input"},
    {HwmonKind::Voltage, u"in", u"_input"},    {HwmonKind::Current, u"curr", u"_input"},
    {HwmonKind::Power, u"power", u"_average"}, {HwmonKind::Power, u"power", u"_input"},
    {HwmonKind::Energy, u"energy", u"_input"},
};

// The kind and number of an input file; none for any other file.
std::optional<std::pair<HwmonKind, int>> inputOf(QStringView file)
{
    for (const InputPattern& p : kInputs) {
        const int n = numberIn(file, QStringView(p.prefix), QStringView(p.suffix));
        if (n >= 0)
            return std::pair{p.kind, n};
    }
    return std::nullopt;
}

// "fan", "temp", "in", ...
QString prefixOf(HwmonKind kind)
{
    for (const InputPattern& p : kInputs) {
        if (p.kind == kind)
            return QString::fromUtf16(p.prefix);
    }
    return QString();
}

// The fans, the temperatures and the electrical inputs are each listed on
// their own, so names repeat within these groups only.
int groupOf(HwmonKind kind)
{
    return kind == HwmonKind::Fan ? 0 : kind == HwmonKind::Temperature ? 1 : 2;
}

void findInputs(FileReader& files, HwmonChip& chip, QString& text)
{
    const QString dir = kHwmon + chip.attributes;
    const QStringList entries = files.entries(dir);
    QList<std::pair<HwmonKind, int>> found;
    for (const QString& file : entries) {
        if (const auto input = inputOf(file); input && !found.contains(*input))
            found.append(*input);
    }
    std::sort(found.begin(), found.end());

    const QByteArray attributes = QFile::encodeName(chip.attributes);
    for (const auto& [kind, number] : std::as_const(found)) {
        const QString stem = prefixOf(kind) + QString::number(number) + u'_';
        HwmonInput input;
        input.kind = kind;
        input.number = number;
        files.read(QString(dir + stem + QLatin1String("label")), text);
        input.label = text.trimmed();
        // A power channel's average where it has one: it moves less.
        const bool average =
            kind == HwmonKind::Power && entries.contains(stem + QLatin1String("average"));
        input.input = attributes + QFile::encodeName(stem) + (average ? "average" : "input");
        if (entries.contains(stem + QLatin1String("fault")))
            input.fault = attributes + QFile::encodeName(stem) + "fault";
        for (const char* alarm : kAlarmFiles) {
            if (entries.contains(stem + QLatin1String(alarm)))
                input.alarms.append(attributes + QFile::encodeName(stem) + alarm);
        }
        if (kind == HwmonKind::Fan) {
            files.read(QString(dir + stem + QLatin1String("min")), text);
            input.minRpm = fanRpm(text);
            files.read(QString(dir + stem + QLatin1String("max")), text);
            input.maxRpm = fanRpm(text);
            // A maximum of 0 is one that was never set.
            if (input.maxRpm && *input.maxRpm == 0.0)
                input.maxRpm.reset();
        }
        chip.inputs.append(input);
    }
}

} // namespace

int numberIn(QStringView name, QStringView prefix, QStringView suffix)
{
    if (!name.startsWith(prefix) || !name.endsWith(suffix) ||
        name.size() <= prefix.size() + suffix.size())
        return -1;
    const QStringView digits =
        name.sliced(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 6)
        return -1;
    int number = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return -1;
        number = number * 10 + (c.unicode() - u'0');
    }
    return number;
}

const HwmonChip* HwmonInventory::chip(QStringView dir) const
{
    for (const HwmonChip& chip : list) {
        if (chip.dir == dir)
            return &chip;
    }
    return nullptr;
}

bool HwmonInventory::update(FileReader& files)
{
    QString text;
    QList<HwmonChip> updated;
    bool changed = false;
    for (const Identity& identity : identities(files)) {
        const HwmonChip* known = chip(identity.dir);
        if (known && known->inode == identity.inode && known->device == identity.device) {
            updated.append(*known);
            continue;
        }
        changed = true;
        HwmonChip found;
        found.dir = identity.dir;
        found.inode = identity.inode;
        found.device = identity.device;
        nameChip(files, found, text);
        findInputs(files, found, text);
        updated.append(found);
    }
    if (!changed && updated.size() == list.size())
        return false;

    std::sort(updated.begin(), updated.end(), [](const HwmonChip& a, const HwmonChip& b) {
        return a.name != b.name ? a.name < b.name
                                : numberIn(a.dir, u"hwmon", u"") < numberIn(b.dir, u"hwmon", u"");
    });
    // Names that repeat (two NVMe drives, two DIMMs) get " 2", " 3", ... in
    // order; made again from the plain names each time.
    QHash<QString, int> seen[3];
    for (HwmonChip& chip : updated) {
        for (HwmonInput& input : chip.inputs) {
            const QString stem = prefixOf(input.kind) + QString::number(input.number);
            input.name = hwmonSensorName(chip.name, input.label, stem);
            const int count = ++seen[groupOf(input.kind)][input.name];
            if (count > 1)
                input.name += QStringLiteral(" %1").arg(count);
        }
    }
    list = updated;
    ++changes;
    return true;
}

} // namespace collect
