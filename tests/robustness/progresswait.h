#pragma once

#include <QtGlobal>

#include <functional>

// Waits, processing events, until done() holds or progress() has not moved
// for stalledMs: a crowd on loaded cores may take long, but one that stops
// moving is stuck. True once done() holds.
bool waitWhileProgressing(const std::function<bool()>& done,
                          const std::function<qint64()>& progress, int stalledMs);
