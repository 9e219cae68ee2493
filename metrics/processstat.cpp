#include "metrics/processstat.h"

#include <array>
#include <charconv>

namespace metrics::proc {

namespace {

// A field of digits, with a leading '-' where the kernel prints a signed
// one; read in place, a few of them for every process.
template <typename Number> std::optional<Number> number(QByteArrayView field)
{
    Number value = 0;
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value);
    return error == std::errc() && stop == end && !field.isEmpty() ? std::optional<Number>(value)
                                                                   : std::nullopt;
}

} // namespace

std::optional<ProcessStat> parseProcessStat(QByteArrayView line)
{
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 > line.size())
        return std::nullopt;

    // The fields after the command, numbered as proc(5) numbers the line's:
    // state is field 3, so fields[i] is field i + 3.
    // Read for every process, thousands a pass: the fields kept in place.
    constexpr std::size_t kFields = 22;
    std::array<QByteArrayView, kFields> fields;
    std::size_t found = 0;
    QByteArrayView rest = line.sliced(close + 1).trimmed();
    while (!rest.isEmpty() && found < kFields) {
        const qsizetype blank = rest.indexOf(' ');
        fields[found++] = blank < 0 ? rest : rest.first(blank);
        rest = blank < 0 ? QByteArrayView() : rest.sliced(blank + 1);
    }
    if (found < kFields || fields[0].size() != 1)
        return std::nullopt;

    const auto field = [&fields](int n) { return fields[std::size_t(n - 3)]; };
    const std::optional<qint64> parent = number<qint64>(field(4));
    const std::optional<quint64> user = number<quint64>(field(14));
    const std::optional<quint64> system = number<quint64>(field(15));
    const std::optional<qint64> threads = number<qint64>(field(20));
    const std::optional<quint64> start = number<quint64>(field(22));
    const std::optional<quint64> virtualBytes = number<quint64>(field(23));
    const std::optional<quint64> resident = number<quint64>(field(24));
    if (!parent || !user || !system || !threads || !start || !virtualBytes || !resident)
        return std::nullopt;

    ProcessStat stat;
    stat.name = line.sliced(open + 1, close - open - 1).toByteArray();
    stat.state = field(3).at(0);
    stat.parentPid = *parent;
    stat.userTicks = *user;
    stat.systemTicks = *system;
    stat.threads = *threads;
    stat.startTicks = *start;
    stat.virtualBytes = *virtualBytes;
    stat.residentPages = *resident;
    return stat;
}

} // namespace metrics::proc
