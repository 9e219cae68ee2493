/*
 * Answers false to both questions for any descriptor, without looking at it.
 */
#include "collect/linux/kernfsfile.h"

namespace collect {

bool isKernfsFile(int)
{
    return false;
}

bool isKernelFile(int)
{
    return false;
}

} // namespace collect
