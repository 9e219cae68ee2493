#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// How the host root's few files are read: one implementation per system,
// chosen by CMake (on Linux through the collector's own file reader).
namespace collect {

// The text of the file at relativePath ("etc/hostname") below root, read as
// the collector reads a host's files; empty when it is missing, unreadable
// or refused.
QString hostFileText(const QString& root, QStringView relativePath);

// The target of the symbolic link at path, such as a /proc/<pid>/ns entry
// ("uts:[4026531838]"); empty when it is none or cannot be read.
QByteArray linkTarget(const QString& path);

} // namespace collect
