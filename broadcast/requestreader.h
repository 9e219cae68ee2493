#pragma once

#include <QByteArray>
#include <QList>

namespace broadcast {

// The head of an HTTP request as far as the server acts on it: the request
// line, and the fields it needs. Fields that may repeat are joined as a
// list; of those that may not, the last is kept and all are counted.
struct HttpRequest
{
    // A target in absolute form ("http://host:port/path") is split: its path
    // and query are the target, and its authority stands for the Host.
    QByteArray method, target, version;
    QByteArray authority; // empty unless the target was in absolute form
    QByteArray host, upgrade, connection, key, webSocketVersion;
    // Every one as sent: they decide who may have an answer.
    QList<QByteArray> origins, authorizations;
    int hosts = 0, keys = 0;
    // Whether a body follows the head: a plain request's answer closes the
    // connection after one, which the server never reads.
    QByteArray contentLength, transferEncoding;
    // The codings an answer may have.
    QByteArray acceptEncoding;
};

// A byte no field value may hold: a control other than HTAB. (A CR may end
// the line.)
inline bool isControlByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

// Reads the head of a request as its bytes arrive, up to its blank line.
// Only the request line and the fields the server needs are kept; any other
// field is checked and counted, never held, so a large head (a browser
// sends every cookie of the host, whatever the port) costs a connection
// little more than the read buffer it already has.
class RequestReader
{
public:
    enum class Status
    {
        Incomplete, // no blank line yet: give it more
        Complete,   // `request()` holds the head
        Malformed,  // not a request: a line without a colon, a field name that is no
                    // token, a control byte in a field value, Content-Length values
                    // that differ, a Host or an absolute target's host that names none
        TooLarge,   // the head, or what of it is kept, is over its limit
    };

    // The longest head read, blank line included.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    // The most kept of it: the request line and the fields needed.
    static constexpr qsizetype kMaxKeptBytes = 8 * 1024;
    // Empty lines passed over before the request line: what a client sends
    // after a body of its last request.
    static constexpr int kMaxLeadingEmptyLines = 2;

    // Takes bytes until the head ends or is found wrong, and returns how
    // many it took: what follows the head is left to the caller.
    qsizetype read(const char* data, qsizetype size);

    Status status() const { return state; }
    const HttpRequest& request() const { return parsed; }
    // Bytes taken so far.
    qsizetype size() const { return taken; }

private:
    enum class Part
    {
        RequestLine,
        Name,
        Value,        // of a field that is kept
        SkippedValue, // of one that is not
    };

    enum class Field
    {
        Host,
        Upgrade,
        Connection,
        Key,
        Version,
        Origin,
        Authorization,
        ContentLength,
        TransferEncoding,
        AcceptEncoding,
    };

    void endRequestLine();
    bool splitAbsoluteTarget();
    void endLineBeforeColon();
    void endName();
    void endValue();
    void keep(char c);
    // How many of the bytes of a field value are fit for one; at the first
    // that is not, the head is malformed.
    qsizetype checkValue(const char* data, qsizetype size);

    Status state = Status::Incomplete;
    Part part = Part::RequestLine;
    HttpRequest parsed;
    QByteArray line;           // the request line or a kept value, so far
    QByteArray name;           // a field's name so far, in lower case
    bool longName = false;     // longer than any needed: no longer kept
    bool valueAfterCr = false; // a field value's last byte so far was a CR
    int leadingEmptyLines = 0;
    Field field = Field::Host; // whose value is being kept
    qsizetype taken = 0;
    qsizetype kept = 0;
};

} // namespace broadcast
