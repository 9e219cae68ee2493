#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace collect {

// Why a directory cannot be the host's root that the agent watches: missing,
// not a directory, or without the host's /proc below it. Empty when it can.
QString hostRootProblem(const QString& path);

// The host's name as seen through its root: the agent's own name when it is
// in the UTS namespace of the host's PID 1 (a container given the host's,
// or nothing to tell them apart by: the ns links of PID 1 are root's only),
// otherwise the name the host gives itself in root/etc/hostname; the agent's
// own when that file says nothing.
QString hostNameUnder(const QString& root);

// PRETTY_NAME of an os-release file, as QSysInfo::prettyProductName() shows
// it, or NAME with VERSION_ID where it has none; empty when it names nothing.
QString osReleaseName(QByteArrayView text);

// The host's system as its os-release (etc/, then usr/lib/) below root names it.
QString osNameUnder(const QString& root);

// Whether the agent is in the PID namespace that root's /proc shows; nothing
// when that cannot be told (no /proc/self there: not a live /proc).
std::optional<bool> sharesPidNamespace(const QString& root);

// One warning line when the agent watches a host whose PID namespace it is
// not in, naming what would share it and what is read all the same; empty
// when it shares it or that cannot be told.
QString pidNamespaceWarning(const QString& root);

// Whether the system below root shows the usual marks of a container: the
// files podman and docker leave (/run/.containerenv, /.dockerenv), the
// container variable that systemd-nspawn, LXC and podman give PID 1, or the
// runtimes' names in PID 1's control groups.
bool runsInContainer(const QString& root = QStringLiteral("/"));

} // namespace collect
