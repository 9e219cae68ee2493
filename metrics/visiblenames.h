#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Names that the system hands out as bytes (mount points, devices, network
// interfaces) as the text every output shows, and that text made safe for a
// terminal. One visible form throughout: a byte as \x and two lower-case hex
// digits.
namespace metrics {

// The name's text. A name that is UTF-8 and holds nothing that reads as an
// escape (a backslash, x and two lower-case hex digits) is its text as it
// is. Any other one is written so that no two names give one text: each
// byte that is not part of a UTF-8 sequence as \xHH, each backslash as \\,
// everything else as it is (control characters too: each output writes
// those in its own way).
QString visibleName(QByteArrayView bytes);

// The name's text as it is wherever it is UTF-8, what reads as an escape
// included: systemd spells its units' names with escapes of its own (\x2d
// for a dash of a path), and those are the names systemctl takes. Any other
// name as visibleName() writes it. Not one-to-one as visibleName() is: a
// name with a byte outside UTF-8 can read as one of UTF-8 holding escapes.
QString literalName(QByteArrayView bytes);

// Appends the bytes of the name whose visibleName() is text: its inverse,
// for asking the system about a listed name.
void appendNameBytes(QByteArray& out, QStringView text);

// Text for a terminal: each control character (C0, DEL and C1) as the \xHH
// of its UTF-8 bytes, so that no name can move the cursor, recolour the
// screen or start a line of its own. Text without one is returned as it is.
QString withVisibleControls(QStringView text);

// Whether text holds a control character (C0, DEL or C1) that
// withVisibleControls() would write out.
bool holdsControl(QStringView text);

} // namespace metrics
