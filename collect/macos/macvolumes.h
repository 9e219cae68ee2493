#pragma once

#include "collect/mountedvolumes.h"

namespace collect {

// The mounted volumes as a Mac lists them: the mount table as the system
// last knew it, which asks no mounted file system, then the figures of each
// wanted volume alone, so that a hung network mount that is not wanted
// cannot hold up the listing. Built everywhere, over the darwin layer; it is
// mountedVolumes() on a Mac.
QList<MountedVolume> macMountedVolumes(VolumeFilter wanted);

} // namespace collect
