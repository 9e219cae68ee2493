#include "app/freedmemory.h"

namespace app {

// Other C libraries return large free blocks by themselves or offer no way to ask.
void releaseFreedMemory() {}

} // namespace app
