// What the process tells its memory allocator: fixed thresholds at start,
// and, after large work, to hand the memory it holds free back to the
// system. Without these the C library keeps what a large piece of work
// freed in the arena of the thread that did it, and each check of a large
// game lands on another worker thread's arena.
#pragma once

namespace vyr::platform {

// Buffers of 1 MiB and more get mappings of their own (released when
// freed), and an arena's free top above 1 MiB is released, instead of the
// sliding thresholds that one freed large buffer raises for good; small
// blocks are freed at once, not held in fast lists. Once per process; later
// calls do nothing.
void fix_allocator_thresholds();

// Gives the free memory of every arena back to the system (the pages stay
// reserved and are filled again on use). Costs a walk of the free lists:
// call it after large work, not per allocation.
void release_free_memory();

}  // namespace vyr::platform
