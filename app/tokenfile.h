#pragma once

#include <QByteArray>
#include <QString>

namespace app {

// The token that clients must present, or the reason it cannot be had.
struct TokenFileResult
{
    QByteArray token;
    QString error; // empty on success
};

// Reads the token from the first line of the file, blanks around it
// trimmed. The file must be readable by its owner alone: a token that
// others on the host can read keeps no one out.
TokenFileResult readTokenFile(const QString& path);

} // namespace app
