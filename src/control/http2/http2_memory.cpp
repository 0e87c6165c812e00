#include "control/http2/http2_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bounds.h"

namespace orvane::control {

namespace {

// Each block starts with its usable size, which free() is not told; the
// header keeps what follows aligned as malloc would.
constexpr std::size_t HEADER = alignof(std::max_align_t);

Http2Memory& memory_of(void* user_data) { return *static_cast<Http2Memory*>(user_data); }

}  // namespace

Http2Memory::Http2Memory()
    : mem_{this,
           [](std::size_t size, void* user_data) { return memory_of(user_data).allocate(size); },
           [](void* block, void* user_data) { memory_of(user_data).release(block); },
           [](std::size_t count, std::size_t size, void* user_data) -> void* {
             if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
               return nullptr;
             }
             void* block = memory_of(user_data).allocate(count * size);
             if (block != nullptr) {
               std::memset(block, 0, count * size);
             }
             return block;
           },
           [](void* block, std::size_t size, void* user_data) {
             return memory_of(user_data).reallocate(block, size);
           }} {}

bool Http2Memory::fits(std::size_t bytes) const {
  return bytes <= HTTP2_SESSION_MEMORY_BYTES - std::min(held_bytes_, HTTP2_SESSION_MEMORY_BYTES);
}

void* Http2Memory::allocate(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - HEADER) {
    return nullptr;
  }
  const std::size_t total = size + HEADER;
  if (!fits(total)) {
    return nullptr;  // nghttp2 reports NGHTTP2_ERR_NOMEM and the connection ends
  }
  void* base = std::malloc(total);
  if (base == nullptr) {
    return nullptr;
  }
  held_bytes_ += total;
  std::memcpy(base, &size, sizeof size);
  return static_cast<unsigned char*>(base) + HEADER;
}

void Http2Memory::release(void* block) {
  if (block == nullptr) {
    return;
  }
  unsigned char* base = static_cast<unsigned char*>(block) - HEADER;
  std::size_t size = 0;
  std::memcpy(&size, base, sizeof size);
  held_bytes_ -= size + HEADER;
  std::free(base);
}

void* Http2Memory::reallocate(void* block, std::size_t size) {
  if (block == nullptr) {
    return allocate(size);
  }
  std::size_t old_size = 0;
  std::memcpy(&old_size, static_cast<unsigned char*>(block) - HEADER, sizeof old_size);
  if (size <= old_size) {
    return block;
  }
  void* grown = allocate(size);
  if (grown != nullptr) {
    std::memcpy(grown, block, old_size);
    release(block);
  }
  return grown;
}

}  // namespace orvane::control
