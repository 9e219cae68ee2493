/*
 * Implements mountedVolumes() by handing the filter to macMountedVolumes() unchanged.
 */
#include "collect/macos/macvolumes.h"

namespace collect {

QList<MountedVolume> mountedVolumes(VolumeFilter wanted)
{
    return macMountedVolumes(wanted);
}

} // namespace collect
