#include "platform/heap.h"

namespace orvane::platform {

// Nothing to tune or trim: the process heap decommits large free blocks by
// itself and has no per-thread arenas to bound.
void tune_service_heap() {}

void trim_heap() {}

}  // namespace orvane::platform
