#include "collect/linux/sysfsfile.h"

namespace collect {

bool isSysfsFile(int)
{
    return false;
}

bool isKernelFile(int)
{
    return false;
}

} // namespace collect
