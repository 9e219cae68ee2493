#pragma once

#include <QByteArray>
#include <QStringView>
#include <QtGlobal>

#include <cstring>
#include <optional>

namespace metrics::json {

// Appends compact JSON text to a buffer, token by token, in exactly the
// forms QJsonDocument's compact output uses: integers in decimal, doubles in
// their shortest round-trip form (a non-finite one as null), strings in
// UTF-8 with the same escapes. Members are written in the order they are
// given: the caller keeps them sorted. Commas are placed by the writer.
class JsonWriter
{
public:
    explicit JsonWriter(QByteArray& out) : out(out) {}

    void beginObject() { separate('{'); }
    void endObject() { out.append('}'); }
    void beginArray() { separate('['); }
    void endArray() { out.append(']'); }

    // A member's name, which must need no escapes; its value comes next.
    template <std::size_t N> void key(const char (&name)[N])
    {
        char* at = grow(N + 2);
        *at++ = '"';
        std::memcpy(at, name, N - 1);
        at += N - 1;
        *at++ = '"';
        *at = ':';
    }

    void null() { separated("null", 4); }
    void boolean(bool value) { value ? separated("true", 4) : separated("false", 5); }
    void integer(qint64 value);
    void real(double value);
    void string(QStringView text);

    template <typename T> void integer(const std::optional<T>& value)
    {
        value ? integer(qint64(*value)) : null();
    }
    void real(const std::optional<double>& value) { value ? real(*value) : null(); }

private:
    // A comma first when a value or member came before in the same container.
    bool needsComma() const
    {
        if (out.isEmpty())
            return false;
        const char last = out.back();
        return last != '{' && last != '[' && last != ':';
    }
    void separate(char c)
    {
        if (needsComma())
            out.append(',');
        out.append(c);
    }
    void separated(const char* text, qsizetype size)
    {
        if (needsComma())
            out.append(',');
        out.append(text, size);
    }
    // Room for a comma and size more bytes at the end; returns where they go.
    char* grow(qsizetype size);
    bool decimal(double value);

    QByteArray& out;
};

} // namespace metrics::json
