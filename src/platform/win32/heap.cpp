#include "platform/heap.h"

#include <windows.h>

namespace orvane::platform {

// Nothing to tune or trim: the process heap decommits large free blocks by
// itself and has no per-thread arenas to bound.
void tune_service_heap() {}

void trim_heap() {}

// Committed pages cost nothing until touched; the reservation goes back whole.
void* reserve_pages(std::size_t bytes) {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_pages(void* pages, std::size_t) { ::VirtualFree(pages, 0, MEM_RELEASE); }

}  // namespace orvane::platform
