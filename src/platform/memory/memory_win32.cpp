#include "platform/memory/memory.hpp"

#include <malloc.h>

namespace vyr::platform {

// The process heap sizes its blocks itself.
void fix_allocator_thresholds() {}

void release_free_memory() { (void)::_heapmin(); }

}  // namespace vyr::platform
