#include "platform/heap.h"

#include <malloc.h>

namespace orvane::platform {

namespace {

// glibc gives every thread that meets a locked arena an arena of its own, up
// to eight per CPU, and each keeps what its thread freed. The service's
// threads allocate little once warm, so two arenas cost no contention worth
// measuring and bound what a burst on many threads leaves behind.
constexpr int HEAP_ARENAS = 2;

}  // namespace

void tune_service_heap() { ::mallopt(M_ARENA_MAX, HEAP_ARENAS); }

void trim_heap() { ::malloc_trim(0); }

}  // namespace orvane::platform
