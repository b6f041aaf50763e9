#include "platform/memory/memory.hpp"

#include <cstdlib>  // before the test below: it brings the C library's own version macros

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vyr::platform {

void fix_allocator_thresholds() {
#if defined(__GLIBC__)
  static const bool done = [] {
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    // No fast lists: a small block freed into one is merged with its free
    // neighbours only when memory is given back, and then into the free top
    // of its arena, which is given back for the main arena only. Each check
    // of a large game left a few MiB so in the arena of the thread that made
    // its small blocks, and a later check on another thread left as much
    // again. Freed at once instead, the blocks join the top while frees
    // still trim it. The per-thread caches still serve small blocks.
    ::mallopt(M_MXFAST, 0);
    return true;
  }();
  (void)done;
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  // Every arena, not only the main one: each one's free pages are released.
  ::malloc_trim(0);
#endif
}

}  // namespace vyr::platform
