#pragma once

#include <QString>

#include <sys/types.h>

namespace collect {

// Says in the log, once for each path, that a file below the root is not
// read and why (a FIFO, a device, far too large): a tree that is not what
// it seems is worth one line, not one every sample. After the first few
// dozen paths, one more line says that further ones go unnamed.
void logRefusedFile(const QString& path, const QString& why);

// What a file that is not regular is, for that line: "a FIFO", "a device".
QString kindOfFile(mode_t mode);

} // namespace collect
