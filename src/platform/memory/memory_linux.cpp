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
