/*
 * Answers no for every descriptor, without looking at it.
 */
#include "collect/linux/sysfsfile.h"

namespace collect {

bool isKernelFile(int)
{
    return false;
}

} // namespace collect
