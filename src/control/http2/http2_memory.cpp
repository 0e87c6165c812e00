#include "control/http2/http2_memory.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bounds.h"
#include "platform/heap.h"

namespace orvane::control {

namespace {

// Each block starts with its usable size, which free() is not told; the
// header keeps what follows aligned as malloc would.
constexpr std::size_t HEADER = alignof(std::max_align_t);
constexpr std::size_t SMALLEST_CLASS = 32;  // bytes, the header included

// The size class of a block of `total` bytes (header included), or
// `classes` when it is too large for any.
std::size_t size_class(std::size_t total, std::size_t classes) {
  if (total <= SMALLEST_CLASS) {
    return 0;
  }
  const std::size_t index = std::bit_width(total - 1) - std::bit_width(SMALLEST_CLASS - 1);
  return index < classes ? index : classes;
}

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

Http2Memory::~Http2Memory() {
  if (pages_ != nullptr) {
    platform::release_pages(pages_, RESERVED_BYTES);
  }
}

bool Http2Memory::fits(std::size_t bytes) const {
  return bytes <= HTTP2_SESSION_MEMORY_BYTES - std::min(held_bytes(), HTTP2_SESSION_MEMORY_BYTES);
}

bool Http2Memory::owns(const void* base) const {
  const auto* byte = static_cast<const unsigned char*>(base);
  return pages_ != nullptr && byte >= pages_ && byte < pages_ + RESERVED_BYTES;
}

void* Http2Memory::cut(std::size_t bytes) {
  if (pages_ == nullptr && !reserve_failed_) {
    pages_ = static_cast<unsigned char*>(platform::reserve_pages(RESERVED_BYTES));
    reserve_failed_ = pages_ == nullptr;
  }
  if (pages_ == nullptr || RESERVED_BYTES - used_ < bytes || !fits(bytes)) {
    return nullptr;
  }
  if (used_ + bytes > committed_) {
    const std::size_t end = (used_ + bytes + COMMIT_BYTES - 1) / COMMIT_BYTES * COMMIT_BYTES;
    if (!platform::commit_pages(pages_ + committed_, end - committed_)) {
      return nullptr;
    }
    committed_ = end;
  }
  void* block = pages_ + used_;
  used_ += bytes;
  return block;
}

void* Http2Memory::allocate(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - HEADER) {
    return nullptr;
  }
  const std::size_t total = size + HEADER;
  const std::size_t index = size_class(total, SIZE_CLASSES);
  void* base = nullptr;
  if (index < SIZE_CLASSES) {
    if (void* spare = free_[index]) {
      std::memcpy(&free_[index], spare, sizeof spare);  // the next spare, kept in the block
      base = spare;
    } else {
      base = cut(SMALLEST_CLASS << index);
    }
  }
  if (base == nullptr) {
    // Too large, or the pages are used up; no further than the session's bound.
    if (!fits(total)) {
      return nullptr;  // nghttp2 reports NGHTTP2_ERR_NOMEM and the connection ends
    }
    base = std::malloc(total);
    if (base == nullptr) {
      return nullptr;
    }
    heap_bytes_ += total;
  }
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
  if (!owns(base)) {
    heap_bytes_ -= size + HEADER;
    std::free(base);
    return;
  }
  const std::size_t index = size_class(size + HEADER, SIZE_CLASSES);
  std::memcpy(base, &free_[index], sizeof free_[index]);
  free_[index] = base;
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
