// The heap of a service that lives for weeks and works in bursts. Called
// once, from the service thread, before the runtime's threads exist;
// trim_heap from any thread.
#pragma once

namespace orvane::platform {

// Bounds the memory the heap keeps for itself: few per-thread arenas.
// Failures leave the heap as it is.
void tune_service_heap();

// Hands the heap's free memory back to the system; any thread, at the end of
// a burst of work (heap/heap_trim.h decides when).
void trim_heap();

}  // namespace orvane::platform
