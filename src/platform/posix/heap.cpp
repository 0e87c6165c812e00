#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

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

void* reserve_pages(std::size_t bytes) {
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

// Mapped usable at once: Linux charges MAP_NORESERVE pages only when touched.
bool commit_pages(void*, std::size_t) { return true; }

void release_pages(void* pages, std::size_t bytes) { ::munmap(pages, bytes); }

}  // namespace orvane::platform
