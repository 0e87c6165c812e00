// The heap of a service that lives for weeks and works in bursts. Called
// once, from the service thread, before the runtime's threads exist.
#pragma once

namespace orvane::platform {

// Bounds the memory the heap keeps for itself: few per-thread arenas, and a
// watcher that hands the heap's free memory back to the system once the
// process has gone idle after a burst of work. Failures leave the heap as it is.
void tune_service_heap();

}  // namespace orvane::platform
