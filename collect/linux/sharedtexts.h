#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>

namespace collect {

// The texts of the kernel files that a sample and the scrape after it both
// read (/proc/stat, loadavg, meminfo, diskstats, /proc/net/dev, the mount
// table), kept as the sample read them, so that a scrape that has just
// collected a sample for itself reads each of them once. Each text is kept with the collector's
// clock at its read; a scrape takes one only while it is fresh.
class SharedTexts
{
public:
    // How old, on the collector's clock, a text may be for a scrape to take
    // it: far less than any interval, more than a sample takes.
    static constexpr double kFreshSec = 0.1;

    // Keeps a copy of bytes as the file's text read at nowSec; the copy.
    QByteArrayView keep(QStringView relativePath, QByteArrayView bytes, double nowSec);
    // The file's text as last kept, while it is fresh at nowSec (a clock
    // that went back makes none fresh); none otherwise.
    std::optional<QByteArrayView> fresh(QStringView relativePath, double nowSec) const;

private:
    struct Text
    {
        QByteArray bytes;
        double readSec = 0;
    };
    QHash<QString, Text> texts;
};

} // namespace collect
