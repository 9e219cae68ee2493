#include "app/freedmemory.h"

#include <malloc.h>

namespace app {

void releaseFreedMemory()
{
    // Unlike the automatic trim, which only shortens the top of the heap,
    // this returns free pages from anywhere in it.
    malloc_trim(0);
}

} // namespace app
