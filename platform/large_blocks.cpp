#include "platform/large_blocks.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>

namespace vistrel {

#endif

void returnLargeBlocksToTheSystem() {
#if defined(__GLIBC__)
    // A fixed threshold also stops the library from raising it after the first large free.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace vistrel
