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

std::size_t size_of(const void* block) {
  std::size_t size = 0;
  std::memcpy(&size, static_cast<const unsigned char*>(block) - HEADER, sizeof size);
  return size;
}

Http2Memory& memory_of(void* user_data) { return *static_cast<Http2Memory*>(user_data); }

}  // namespace

Http2Memory::Http2Memory()
    : mem_{this,
           [](std::size_t size, void* user_data) {
             return memory_of(user_data).allocate_paged(size);
           },
           [](void* block, void* user_data) { memory_of(user_data).release_paged(block); },
           [](std::size_t count, std::size_t size, void* user_data) -> void* {
             if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
               return nullptr;
             }
             void* block = memory_of(user_data).allocate_paged(count * size);
             if (block != nullptr) {
               std::memset(block, 0, count * size);
             }
             return block;
           },
           [](void* block, std::size_t size, void* user_data) {
             return memory_of(user_data).reallocate_paged(block, size);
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

void Http2Memory::give_pages_back() {
  platform::release_pages(pages_, RESERVED_BYTES);
  pages_ = nullptr;
  used_ = 0;
  committed_ = 0;
  free_.fill(nullptr);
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
  heap_bytes_ += total;
  std::memcpy(base, &size, sizeof size);
  return static_cast<unsigned char*>(base) + HEADER;
}

void Http2Memory::release(void* block) {
  if (block == nullptr) {
    return;
  }
  heap_bytes_ -= size_of(block) + HEADER;
  std::free(static_cast<unsigned char*>(block) - HEADER);
}

void* Http2Memory::allocate_paged(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - HEADER) {
    return nullptr;
  }
  const std::size_t index = size_class(size + HEADER, SIZE_CLASSES);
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
    // Too large for a class, or the pages are used up.
    return allocate(size);
  }
  ++paged_live_;
  std::memcpy(base, &size, sizeof size);
  return static_cast<unsigned char*>(base) + HEADER;
}

void Http2Memory::release_paged(void* block) {
  if (block == nullptr) {
    return;
  }
  unsigned char* base = static_cast<unsigned char*>(block) - HEADER;
  if (!owns(base)) {
    release(block);
    return;
  }
  const std::size_t index = size_class(size_of(block) + HEADER, SIZE_CLASSES);
  std::memcpy(base, &free_[index], sizeof free_[index]);
  free_[index] = base;
  if (--paged_live_ == 0) {
    // nghttp2's session is gone (ended, or hibernating): nothing in the
    // pages lives, and they go back whole.
    give_pages_back();
  }
}

void* Http2Memory::reallocate_paged(void* block, std::size_t size) {
  if (block == nullptr) {
    return allocate_paged(size);
  }
  const std::size_t old_size = size_of(block);
  if (size <= old_size) {
    return block;
  }
  void* grown = allocate_paged(size);
  if (grown != nullptr) {
    std::memcpy(grown, block, old_size);
    release_paged(block);
  }
  return grown;
}

}  // namespace orvane::control
