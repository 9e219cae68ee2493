/*
 * Decides whether an Accept-Encoding value allows gzip. The value is split at commas into items,
 * and each item at semicolons into a coding and its parameters; weights are kept as whole
 * thousandths, so that they compare exactly. Malformed items are skipped, and the lowest weights
 * found for gzip, identity and * are weighed against each other at the end.
 */
#include "broadcast/acceptencoding.h"

#include "broadcast/httpsyntax.h"

#include <QList>

#include <algorithm>

namespace broadcast::http {

namespace {

// Below every real weight, so a test for above 0 also refuses a coding that was not named.
constexpr int kNotNamed = -1;
constexpr int kFullWeight = 1000; // weights in thousandths

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray withoutBlanks(const QByteArray& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Splits at every `separator` outside a quoted string.
QList<QByteArray> splitOutsideQuotes(const QByteArray& text, char separator)
{
    QList<QByteArray> parts;
    qsizetype start = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // An escaped quote inside a string must not end it, so the character after a backslash is
        // skipped.
        if (quoted && c == '\\')
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == separator) {
            parts.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // Appended even when empty, so the list has at least one part; acceptsGzip() calls first() on
    // it unchecked.
    parts.append(text.mid(start));
    return parts;
}

bool isToken(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isQuotedString(const QByteArray& text)
{
    if (text.size() < 2 || !text.startsWith('"') || !text.endsWith('"'))
        return false;
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        const auto c = static_cast<unsigned char>(text.at(i));
        // A backslash just before the closing quote would escape it, so it falls through and is
        // refused.
        if (c == '\\' && i + 1 < text.size() - 1)
            ++i;
        else if (c == '"' || c == '\\' || (c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

// "0", "0.5", "1.000" and the like, in thousandths; kNotNamed for anything else.
int weightOf(const QByteArray& text)
{
    // Five characters are a digit, the point and three decimals; "0." passes too.
    if (text.isEmpty() || text.size() > 5 || (text.at(0) != '0' && text.at(0) != '1'))
        return kNotNamed;
    if (text.size() > 1 && text.at(1) != '.')
        return kNotNamed;
    int weight = text.at(0) == '1' ? kFullWeight : 0;
    // "0.25" adds 2 * 100 and 5 * 10 to give 250; after a leading 1 only zeros may follow.
    int scale = 100;
    for (qsizetype i = 2; i < text.size(); ++i, scale /= 10) {
        const char c = text.at(i);
        if (c < '0' || c > '9' || (weight == kFullWeight && c != '0'))
            return kNotNamed;
        weight += (c - '0') * scale;
    }
    return weight;
}

// The weight one item gives its coding; kNotNamed when the item is not well formed.
int itemWeight(const QList<QByteArray>& parameters)
{
    // No q means full weight; of several the last one counts.
    int weight = kFullWeight;
    for (qsizetype i = 1; i < parameters.size(); ++i) {
        const QByteArray parameter = withoutBlanks(parameters.at(i));
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0)
            return kNotNamed;
        const QByteArray name = withoutBlanks(parameter.left(equals));
        const QByteArray value = withoutBlanks(parameter.mid(equals + 1));
        if (!isToken(name) || (!isToken(value) && !isQuotedString(value)))
            return kNotNamed;
        if (name.compare("q", Qt::CaseInsensitive) == 0) {
            weight = weightOf(value);
            if (weight == kNotNamed)
                return kNotNamed;
        }
    }
    return weight;
}

void lowerTo(int& weight, int named)
{
    // The first weight named replaces kNotNamed, which std::min would otherwise keep as the
    // lowest.
    weight = weight == kNotNamed ? named : std::min(weight, named);
}

} // namespace

bool acceptsGzip(const QByteArray& acceptEncoding)
{
    int gzip = kNotNamed;
    int identity = kNotNamed;
    int any = kNotNamed;
    for (const QByteArray& item : splitOutsideQuotes(acceptEncoding, ',')) {
        const QList<QByteArray> parameters = splitOutsideQuotes(item, ';');
        const QByteArray coding = withoutBlanks(parameters.first()).toLower();
        if (!isToken(coding))
            continue; // an empty item of the list, or not a coding
        const int weight = itemWeight(parameters);
        if (weight == kNotNamed)
            continue;
        if (coding == "gzip" || coding == "x-gzip")
            lowerTo(gzip, weight);
        else if (coding == "identity")
            lowerTo(identity, weight);
        else if (coding == "*")
            lowerTo(any, weight);
    }
    // gzip by name beats *, so "gzip;q=0, *" is refused. "*;q=0.5, identity" is refused as well,
    // 500 being below 1000.
    const int gzipWeight = gzip != kNotNamed ? gzip : any;
    return gzipWeight > 0 && (identity == kNotNamed || gzipWeight >= identity);
}

} // namespace broadcast::http
