#include "platform/heap.h"

#include <windows.h>

namespace orvane::platform {

// Nothing to tune or trim: the process heap decommits large free blocks by
// itself and has no per-thread arenas to bound.
void tune_service_heap() {}

void trim_heap() {}

// Address space only; each stretch is committed (charged against the system's
// commit limit, resident once touched) as it comes into use.
void* reserve_pages(std::size_t bytes) {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool commit_pages(void* pages, std::size_t bytes) {
  return ::VirtualAlloc(pages, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void release_pages(void* pages, std::size_t) { ::VirtualFree(pages, 0, MEM_RELEASE); }

}  // namespace orvane::platform
