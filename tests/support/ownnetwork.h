#pragma once

#include <QString>
#include <QStringList>

// A network and mount namespace (and a user one, when not root) that the
// test and the programs it runs share, with /sys mounted for it: links made
// there go away with the test. unshare() refuses a process with threads:
// call before Qt starts any. Empty, or why it could not be entered.
QString enterOwnNetwork();

// Runs `ip` with these arguments; false, with a warning, when it fails.
bool ip(const QStringList& arguments);
