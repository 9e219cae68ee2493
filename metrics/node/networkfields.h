#pragma once

#include <QByteArrayView>

#include <optional>

// Reading the kernel's network tables: lines, the fields of a line, and
// their numbers, as views into the text, with nothing allocated.
namespace metrics::node {

// The next line of text (without its '\n'), taken off the front of text;
// false when there is none left.
bool nextLine(QByteArrayView& text, QByteArrayView& line);

// The next field of line, split at blanks and tabs, taken off its front;
// false when there is none left.
bool nextField(QByteArrayView& line, QByteArrayView& field);

// A decimal integer, with an optional '-': empty for anything else, or past
// 64 bits. As a double, the way every family holds its values.
std::optional<double> decimalNumber(QByteArrayView field);

// Hexadecimal digits only (the per-CPU tables): empty for anything else, or
// past 64 bits.
std::optional<double> hexNumber(QByteArrayView field);

} // namespace metrics::node
