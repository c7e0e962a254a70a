#pragma once

namespace vistrel {

// Tiles of a one-column grid are megabytes each and are freed and made again as the tile budget
// evicts far rows. The C library would otherwise keep such freed blocks in its heaps, so the
// process would grow well past the budget. Called once at start-up, before any thread starts:
// from then on every block of a megabyte or more goes back to the system when it is freed. The
// decoders' big pixel blocks are reused per thread, so they do not pay for fresh pages each time.
void returnLargeBlocksToTheSystem();

}  // namespace vistrel
