#pragma once

namespace collect {

// Opens path below the directory rootFd as though rootFd were "/": an
// absolute link, or "..", leads to the top of that directory, never out of
// it, so a tree that is not the agent's own cannot hand it the agent's
// files. flags as for open(); -1 with errno set when it cannot be opened
// (EXDEV where the system can only tell that it led out).
int openBelowRoot(int rootFd, const char* path, int flags);

} // namespace collect
