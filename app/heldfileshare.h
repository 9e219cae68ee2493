#pragma once

namespace app {

// How many files the collector may keep open between samples, out of the
// agent's `limit` descriptors (as broadcast::openFileLimit() tells it): a
// sixteenth, and no more than 1024, about what a 256-CPU host with 300
// links needs. The rest is for clients.
long long heldFilesFor(long long limit);

} // namespace app
