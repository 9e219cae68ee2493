/*
 * Answers false for every descriptor, so KeptFiles checks the name of each file it keeps.
 */
#include "collect/linux/kernelfile.h"

namespace collect {

bool isKernelFile(int)
{
    return false;
}

} // namespace collect
