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
// a burst of work (heap/heap_trim.h decides when).
void trim_heap();

// Pages of memory apart from the heap, for state that lives and dies with
// one connection: address space reserved at once, made usable a stretch at a
// time from its start by commit_pages (false when the system refuses),
// resident only as touched, and handed back whole by release_pages, whatever
// the heap does meanwhile. reserve_pages gives null when the system refuses.
void* reserve_pages(std::size_t bytes);
bool commit_pages(void* pages, std::size_t bytes);
void release_pages(void* pages, std::size_t bytes);

}  // namespace orvane::platform
