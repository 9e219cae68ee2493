/*
 * Works out the unit of a PromQL expression without running it. Reader first cuts the whole text
 * into tokens, then descends through sum(), product(), unary() and primary(), each handing back a
 * Quantity for its caller to combine. Units enter through ofFamily(), from name suffixes, and
 * leave as a string through nameOf(). A failure moves the position to the end, which stops the
 * descent; the quantity still returned then means nothing, so unitOfQuery() looks at the error
 * first. grafanaUnitsFor() is keyed by the strings nameOf() builds.
 */
#include "queryunits.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <cstdlib>

namespace {

// A dimension as powers of base units, and whether it counts things (events,
// items) rather than measuring a share of something.
struct Quantity
{
    // No entry stays at 0, since scaled() removes those; sum() can therefore compare maps
    // directly, and B divided by B equals a ratio's empty map.
    QMap<QString, int> powers;
    bool counts = false;
    // Set for a plain number, which may be added to any quantity and leaves the unit of what it
    // multiplies alone.
    bool literal = false;
};

Quantity scaled(Quantity q, const QString& unit, int power)
{
    q.powers[unit] += power;
    if (q.powers.value(unit) == 0)
        q.powers.remove(unit);
    return q;
}

Quantity ofFamily(QString name)
{
    Quantity q;
    // Suffixes come off from the right, so the order counts: x_bytes_per_second first gives s^-1,
    // then _bytes gives B, together B/s. For x_bytes_total, _total has to go before _bytes can
    // match.
    if (name.endsWith(QLatin1String("_per_second"))) {
        name.chop(int(sizeof("_per_second")) - 1);
        q = scaled(q, QStringLiteral("s"), -1);
    }
    if (name.endsWith(QLatin1String("_total")))
        name.chop(int(sizeof("_total")) - 1);
    // Watts are held as J and s^-1 so that a power family matches rate() over a joules counter.
    // _ratio has no powers, yet must be listed, or it would fall through to a count.
    static const QList<QPair<QString, QList<QPair<QString, int>>>> suffixes = {
        {QStringLiteral("_bytes"), {{QStringLiteral("B"), 1}}},
        {QStringLiteral("_seconds"), {{QStringLiteral("s"), 1}}},
        {QStringLiteral("_ratio"), {}},
        {QStringLiteral("_celsius"), {{QStringLiteral("°C"), 1}}},
        {QStringLiteral("_volts"), {{QStringLiteral("V"), 1}}},
        {QStringLiteral("_amperes"), {{QStringLiteral("A"), 1}}},
        {QStringLiteral("_watts"), {{QStringLiteral("J"), 1}, {QStringLiteral("s"), -1}}},
        {QStringLiteral("_joules"), {{QStringLiteral("J"), 1}}},
        // node_exporter's hwmon families spell theirs so.
        {QStringLiteral("_amps"), {{QStringLiteral("A"), 1}}},
        {QStringLiteral("_watt"), {{QStringLiteral("J"), 1}, {QStringLiteral("s"), -1}}},
        {QStringLiteral("_joule"), {{QStringLiteral("J"), 1}}},
        {QStringLiteral("_rpm"), {{QStringLiteral("rpm"), 1}}},
        {QStringLiteral("_hertz"), {{QStringLiteral("Hz"), 1}}},
    };
    for (const auto& [suffix, powers] : suffixes) {
        if (!name.endsWith(suffix))
            continue;
        for (const auto& [unit, power] : powers)
            q = scaled(q, unit, power);
        return q;
    }
    // No unit: alarms, information, load, tasks, packets, operations.
    q.counts = true;
    return q;
}

QString nameOf(const Quantity& q)
{
    QStringList over, under;
    if (q.counts)
        over.append(QStringLiteral("count"));
    // QMap iterates in key order, so a dimension has one spelling. J:1 with s:-1 gives J/s, a
    // count with s:-1 gives count/s, and nothing at all gives 1.
    for (auto it = q.powers.cbegin(); it != q.powers.cend(); ++it) {
        const int power = std::abs(it.value());
        const QString part = power == 1 ? it.key() : it.key() + u'^' + QString::number(power);
        (it.value() > 0 ? over : under).append(part);
    }
    QString name = over.isEmpty() ? QStringLiteral("1") : over.join(u'·');
    if (!under.isEmpty())
        name += u'/' + under.join(u'·');
    return name;
}

// A reader of the part of PromQL dashboards use: selectors, ranges,
// aggregations with by/without, functions, + - * / with on/group_left.
class Reader
{
public:
    explicit Reader(const QString& expression)
    {
        // The braces branch steps over quoted strings, so a } within a label value does not end
        // the selector. Selectors and ranges become single tokens; operators outside this list,
        // such as comparisons, match nothing and end in an error.
        static const QRegularExpression token(QStringLiteral(
            R"(\s*(\{(?:[^}"]|"(?:[^"\\]|\\.)*")*\}|\[[^\]]*\]|[A-Za-z_:][A-Za-z0-9_:]*|)"
            R"([0-9]+(?:\.[0-9]+)?(?:e[+-]?[0-9]+)?|[-+*/(),]))"));
        int at = 0;
        while (at < expression.size()) {
            // Anchored, so that text no branch can read is reported instead of skipped in search
            // of a later match.
            const QRegularExpressionMatch m =
                token.match(expression, at, QRegularExpression::NormalMatch,
                            QRegularExpression::AnchorAtOffsetMatchOption);
            if (!m.hasMatch() || m.capturedLength(1) == 0) {
                if (expression.mid(at).trimmed().isEmpty())
                    break;
                fail(QStringLiteral("unread text at ") + expression.mid(at));
                break;
            }
            tokens.append(m.captured(1));
            at = m.capturedEnd(0);
        }
    }

    Quantity whole()
    {
        const Quantity q = sum();
        if (position < tokens.size())
            fail(QStringLiteral("unread ") + tokens.at(position));
        return q;
    }
    QString error;

private:
    // Past the end both give an empty string, which no token can be, as the constructor refuses
    // empty captures.
    QString peek() const { return position < tokens.size() ? tokens.at(position) : QString(); }
    QString take() { return position < tokens.size() ? tokens.at(position++) : QString(); }
    bool accept(const QString& t)
    {
        if (peek() != t)
            return false;
        ++position;
        return true;
    }
    void expect(const QString& t)
    {
        if (!accept(t))
            fail(QStringLiteral("expected ") + t + QStringLiteral(" before ") + peek());
    }
    void fail(const QString& why)
    {
        // Moving to the end can set off further failures up the descent, so only the first reason
        // is kept.
        if (error.isEmpty())
            error = why;
        position = int(tokens.size());
    }
    void skipLabelList()
    {
        expect(QStringLiteral("("));
        while (error.isEmpty() && !accept(QStringLiteral(")")))
            if (take().isEmpty())
                fail(QStringLiteral("unclosed label list"));
    }
    // on (...) / ignoring (...) and group_left / group_right (...).
    void skipMatching()
    {
        if (accept(QStringLiteral("on")) || accept(QStringLiteral("ignoring")))
            skipLabelList();
        // The label list is optional after group_left; without it the next token already belongs
        // to the right operand.
        if (accept(QStringLiteral("group_left")) || accept(QStringLiteral("group_right")))
            if (peek() == u"(")
                skipLabelList();
    }

    Quantity sum()
    {
        Quantity left = product();
        while (peek() == u"+" || peek() == u"-") {
            const QString op = take();
            skipMatching();
            const Quantity right = product();
            // A number takes the unit of what it is added to: 1 - x_ratio is a ratio. For x_bytes
            // + y_seconds the error reads "B + s".
            if (left.literal) {
                left = right;
            } else if (!right.literal &&
                       (left.powers != right.powers || left.counts != right.counts)) {
                fail(QStringLiteral("%1 %2 %3").arg(nameOf(left), op, nameOf(right)));
            }
        }
        return left;
    }

    Quantity product()
    {
        Quantity left = unary();
        while (peek() == u"*" || peek() == u"/") {
            const bool divide = take() == u"/";
            skipMatching();
            const Quantity right = unary();
            if (right.literal)
                continue;
            // A number on the left has no powers to give, so 1 / x_seconds comes out as 1/s.
            Quantity result = left.literal ? Quantity() : left;
            result.literal = false;
            // Dividing subtracts powers. In rate(x_seconds_total[5m]) / rate(y_total[5m]) the left
            // has none and the right has s:-1, which leaves s: seconds for each event.
            for (auto it = right.powers.cbegin(); it != right.powers.cend(); ++it)
                result = scaled(result, it.key(), divide ? -it.value() : it.value());
            // A count over a count is a share; a measure over a count, a measure each.
            result.counts = divide ? (left.counts && !right.counts) : (left.counts || right.counts);
            left = result;
        }
        return left;
    }

    Quantity unary()
    {
        if (accept(QStringLiteral("-")))
            return unary();
        return primary();
    }

    // The arguments of a call, the quantity of the one that is not a number
    // (the last when there are several).
    Quantity arguments()
    {
        expect(QStringLiteral("("));
        // Stays a number if all arguments are; in topk(5, x_bytes) the 5 is passed over and B
        // remains.
        Quantity result;
        result.literal = true;
        do {
            const Quantity q = sum();
            if (!q.literal)
                result = q;
        } while (accept(QStringLiteral(",")));
        expect(QStringLiteral(")"));
        return result;
    }

    Quantity primary()
    {
        const QString t = take();
        if (t.isEmpty()) {
            fail(QStringLiteral("unexpected end"));
            return {};
        }
        if (t == u"(") {
            const Quantity q = sum();
            expect(QStringLiteral(")"));
            return q;
        }
        if (t.at(0).isDigit()) {
            Quantity q;
            q.literal = true;
            return q;
        }
        static const QSet<QString> aggregations = {
            QStringLiteral("sum"),     QStringLiteral("avg"),     QStringLiteral("min"),
            QStringLiteral("max"),     QStringLiteral("count"),   QStringLiteral("topk"),
            QStringLiteral("bottomk"), QStringLiteral("quantile")};
        // Tested before the parenthesis check below, because by or without may stand between the
        // name and its arguments. Grouping is accepted on either side of them.
        if (aggregations.contains(t)) {
            auto grouping = [&] {
                if (accept(QStringLiteral("by")) || accept(QStringLiteral("without")))
                    skipLabelList();
            };
            grouping();
            Quantity q = arguments();
            grouping();
            if (t == u"count") {
                q = Quantity();
                q.counts = true;
            }
            return q;
        }
        if (peek() == u"(") {
            static const QSet<QString> perSecond = {QStringLiteral("rate"), QStringLiteral("irate"),
                                                    QStringLiteral("deriv")};
            static const QSet<QString> counting = {QStringLiteral("changes"),
                                                   QStringLiteral("resets"),
                                                   QStringLiteral("count_over_time")};
            // These leave the unit as it is. A function in none of the three sets is an error, so
            // a new one has to be placed in the set that fits.
            static const QSet<QString> keeping = {
                QStringLiteral("increase"),       QStringLiteral("delta"),
                QStringLiteral("predict_linear"), QStringLiteral("abs"),
                QStringLiteral("avg_over_time"),  QStringLiteral("max_over_time"),
                QStringLiteral("min_over_time"),  QStringLiteral("clamp_min"),
                QStringLiteral("clamp_max")};
            Quantity q = arguments();
            // rate() of x_bytes_total turns B into B/s; a count stays a count, giving count/s.
            if (perSecond.contains(t))
                return scaled(q, QStringLiteral("s"), -1);
            if (counting.contains(t)) {
                q = Quantity();
                q.counts = true;
                return q;
            }
            if (!keeping.contains(t))
                fail(QStringLiteral("unknown function ") + t);
            return q;
        }
        // A selector: its matchers and range say nothing of its unit.
        if (peek().startsWith(u'{'))
            take();
        if (peek().startsWith(u'['))
            take();
        return ofFamily(t);
    }

    QStringList tokens;
    int position = 0;
};

} // namespace

QueryUnit unitOfQuery(const QString& expression)
{
    Reader reader(expression);
    const Quantity q = reader.whole();
    if (!reader.error.isEmpty())
        return {QString(), reader.error};
    // Without this test a number would be named 1, like a ratio.
    if (q.literal)
        return {QString(), QStringLiteral("a number alone")};
    return {nameOf(q), QString()};
}

QStringList grafanaUnitsFor(const QString& dimension)
{
    // The keys have to match nameOf() to the letter, such as J/s for watts. A dimension with no
    // key, such as 1/s, gives an empty list.
    static const QMap<QString, QStringList> units = {
        {QStringLiteral("1"), {QStringLiteral("percentunit")}},
        {QStringLiteral("count"), {QStringLiteral("short")}},
        {QStringLiteral("count/s"),
         {QStringLiteral("ops"), QStringLiteral("pps"), QStringLiteral("iops"),
          QStringLiteral("cps"), QStringLiteral("rps"), QStringLiteral("wps"),
          QStringLiteral("reqps")}},
        {QStringLiteral("s"), {QStringLiteral("s"), QStringLiteral("dtdurations")}},
        {QStringLiteral("B"), {QStringLiteral("bytes"), QStringLiteral("decbytes")}},
        {QStringLiteral("B/s"), {QStringLiteral("Bps"), QStringLiteral("binBps")}},
        {QStringLiteral("°C"), {QStringLiteral("celsius")}},
        {QStringLiteral("V"), {QStringLiteral("volt")}},
        {QStringLiteral("A"), {QStringLiteral("amp")}},
        {QStringLiteral("J/s"), {QStringLiteral("watt")}},
        {QStringLiteral("J"), {QStringLiteral("joule")}},
        {QStringLiteral("rpm"), {QStringLiteral("rotrpm")}},
        {QStringLiteral("Hz"), {QStringLiteral("hertz")}},
    };
    return units.value(dimension);
}
