#pragma once

#include <QByteArray>
#include <QStringView>
#include <QtGlobal>

#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

namespace metrics::json {

// Appends compact JSON text to a buffer, token by token, in exactly the
// forms QJsonDocument's compact output uses: integers in decimal, doubles in
// their shortest round-trip form (a non-finite one as null), strings in
// UTF-8 with the same escapes. Members are written in the order they are
// given: the caller keeps them sorted. Commas are placed by the writer.
class JsonWriter
{
public:
    // Writes after what out already holds; out has its final size once
    // finish() is called or the writer ends.
    explicit JsonWriter(QByteArray& out) : out(out), used(out.size()) {}
    ~JsonWriter() { finish(); }
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void finish() { out.resize(used); }

    void beginObject() { *grow(1) = '{'; }
    void endObject() { *room(1) = '}'; }
    void beginArray() { *grow(1) = '['; }
    void endArray() { *room(1) = ']'; }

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

    void null() { std::memcpy(grow(4), "null", 4); }
    void boolean(bool value)
    {
        value ? (void)std::memcpy(grow(4), "true", 4) : (void)std::memcpy(grow(5), "false", 5);
    }
    void integer(qint64 value);
    void real(double value);
    void string(QStringView text);

    // A count beyond qint64 is written as the largest qint64, as every
    // other integer of the message is saturated, never as a negative one.
    template <typename T> void integer(const std::optional<T>& value)
    {
        if (!value) {
            null();
        } else if constexpr (std::is_unsigned_v<T>) {
            constexpr auto most = static_cast<quint64>(std::numeric_limits<qint64>::max());
            integer(static_cast<qint64>(quint64(*value) > most ? most : quint64(*value)));
        } else {
            integer(qint64(*value));
        }
    }
    void real(const std::optional<double>& value) { value ? real(*value) : null(); }

private:
    // Room for size more bytes at the end; returns where they go.
    char* room(qsizetype size)
    {
        if (out.size() - used < size)
            out.resize(qMax(2 * out.size(), used + size + 1024));
        char* at = out.data() + used;
        used += size;
        return at;
    }
    // The same after a comma, when a value or member came before in the
    // same container.
    char* grow(qsizetype size)
    {
        const bool comma = needsComma();
        char* at = room(size + (comma ? 1 : 0));
        if (comma)
            *at++ = ',';
        return at;
    }
    bool needsComma() const
    {
        if (used == 0)
            return false;
        const char last = out.constData()[used - 1];
        return last != '{' && last != '[' && last != ':';
    }
    bool decimal(double value);

    QByteArray& out;
    qsizetype used; // bytes of out written so far
};

} // namespace metrics::json
