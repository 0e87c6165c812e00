// The memory of one HTTP/2 session: nghttp2's state (streams, frames queued
// to send, header tables) and the session's write buffer, counted and
// bounded. Blocks come from the heap, where what one session frees is taken
// by the next: an idle session holds only the blocks nghttp2 keeps between
// requests, not pages of its own. (Pages reserved per session, reused
// through free lists, saved the heap a few calls per request but held every
// page a session had ever touched for as long as it stayed open: 48 KiB per
// idle connection.) One session uses it from one thread at a time, like the
// session itself; it must outlive the nghttp2 session and the buffers that
// use it.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <limits>
#include <new>

namespace orvane::control {

class Http2Memory {
 public:
  Http2Memory();
  Http2Memory(const Http2Memory&) = delete;
  Http2Memory& operator=(const Http2Memory&) = delete;

  // The allocator to hand to nghttp2_session_server_new3.
  nghttp2_mem* mem() { return &mem_; }

  void* allocate(std::size_t size);
  void release(void* block);
  void* reallocate(void* block, std::size_t size);

  // The bytes the session holds: its live blocks, headers included. An
  // allocation that would take it past HTTP2_SESSION_MEMORY_BYTES (bounds.h)
  // fails, and nghttp2 ends the connection.
  std::size_t held_bytes() const { return held_bytes_; }

 private:
  bool fits(std::size_t bytes) const;  // within HTTP2_SESSION_MEMORY_BYTES

  std::size_t held_bytes_ = 0;
  nghttp2_mem mem_;
};

// A standard allocator over a session's Http2Memory, for its buffers.
template <typename T>
struct Http2Allocator {
  using value_type = T;
  explicit Http2Allocator(Http2Memory& memory) : memory(&memory) {}
  template <typename U>
  Http2Allocator(const Http2Allocator<U>& other) : memory(other.memory) {}
  T* allocate(std::size_t count);
  void deallocate(T* block, std::size_t) { memory->release(block); }
  bool operator==(const Http2Allocator& other) const { return memory == other.memory; }
  Http2Memory* memory;
};

template <typename T>
T* Http2Allocator<T>::allocate(std::size_t count) {
  // Blocks are aligned as malloc's are, and no further.
  static_assert(alignof(T) <= alignof(std::max_align_t));
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
    throw std::bad_array_new_length();
  }
  void* block = memory->allocate(count * sizeof(T));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<T*>(block);
}

}  // namespace orvane::control
