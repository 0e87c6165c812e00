// The heap of a service that lives for weeks and works in bursts. Called
// once, from the service thread, before the runtime's threads exist;
// trim_heap from any thread.
#pragma once

#include <cstddef>

namespace orvane::platform {

// Bounds the memory the heap keeps for itself: few per-thread arenas.
// Failures leave the heap as it is.
void tune_service_heap();

// Hands the heap's free memory back to the system; any thread, at the end of
// a burst of work (common/heap_trim.h decides when).
void trim_heap();

// Pages of memory apart from the heap, for state that lives and dies with
// one connection: reserved at once, made resident only as they are touched,
// and handed back whole by release_pages, whatever the heap does meanwhile.
// Null when the system refuses.
void* reserve_pages(std::size_t bytes);
void release_pages(void* pages, std::size_t bytes);

}  // namespace orvane::platform
