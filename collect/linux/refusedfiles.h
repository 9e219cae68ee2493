#pragma once

#include <QString>

namespace collect {

// Says in the log, once for each path, that a file below the root is not
// read and why (a FIFO, a device, far too large): a tree that is not what
// it seems is worth one line, not one every sample. After the first few
// dozen paths, one more line says that further ones go unnamed.
void logRefusedFile(const QString& path, const QString& why);

} // namespace collect
