#pragma once

#include <QByteArrayView>

// Walks over the lines of a kernel text, as views into it.
namespace metrics {

// Calls take(line) for every line of the text, until take returns false.
template <typename Take> void eachLine(QByteArrayView text, Take take)
{
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf('\n');
        const QByteArrayView line = end < 0 ? text : text.first(end);
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
        if (!take(line))
            return;
    }
}

// Calls take(key, value) for every "key value" line, the value trimmed.
template <typename Take> void keyValueLines(QByteArrayView text, Take take)
{
    eachLine(text, [&take](QByteArrayView line) {
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0)
            take(line.first(blank), line.sliced(blank + 1).trimmed());
        return true;
    });
}

} // namespace metrics
