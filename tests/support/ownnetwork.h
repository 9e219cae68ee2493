#pragma once

#include <QString>
#include <QStringList>

// A mount namespace of the test's own, with mounts made private (and a user
// namespace, when not root), plus the namespaces of `extraFlags` (CLONE_NEW*).
// unshare() refuses a process with threads: call before Qt starts any.
// Empty, or why it could not be entered.
QString enterOwnNamespaces(int extraFlags = 0);

// A network and mount namespace (and a user one, when not root) that the
// test and the programs it runs share, with /sys mounted for it: links made
// there go away with the test. unshare() refuses a process with threads:
// call before Qt starts any. Empty, or why it could not be entered.
QString enterOwnNetwork();

// Runs `ip` with these arguments; false, with a warning, when it fails.
bool ip(const QStringList& arguments);
