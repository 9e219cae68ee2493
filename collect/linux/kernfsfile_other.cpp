#include "collect/linux/kernfsfile.h"

namespace collect {

bool isKernfsFile(int)
{
    return false;
}

} // namespace collect
