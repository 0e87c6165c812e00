// The memory of one HTTP/2 session, counted and bounded: nghttp2's state
// (its session, streams, frames queued to send, header tables) and the
// session's own buffers.
//
// nghttp2's blocks come from pages the session reserves for itself, in
// power-of-two classes reused through free lists, and the pages go back to
// the system whole once nghttp2 has freed its last block: when the session
// ends, and when an idle session hibernates (http2_hibernation.h). From the
// heap, the blocks of a session that went to sleep would lie freed between
// the longer-lived objects of the connections opened meanwhile, a few on each
// page, and a trim could give back none of those pages: 6 KiB per idle
// connection. The session's own buffers (Http2Allocator) and blocks too large
// for a class come from the heap.
//
// One session uses it from one thread at a time, like the session itself;
// it must outlive the nghttp2 session and the buffers that use it.
#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <cstddef>
#include <limits>
#include <new>

namespace orvane::control {

class Http2Memory {
 public:
  Http2Memory();
  ~Http2Memory();
  Http2Memory(const Http2Memory&) = delete;
  Http2Memory& operator=(const Http2Memory&) = delete;

  // The allocator to hand to nghttp2_session_server_new3: its blocks come
  // from the session's pages.
  nghttp2_mem* mem() { return &mem_; }

  // The session's own blocks, from the heap.
  void* allocate(std::size_t size);
  void release(void* block);

  // The bytes the session holds: the pages cut so far (reused, handed back
  // only once no block of nghttp2's lives) and the live blocks taken from the
  // heap, headers included. An allocation that would take it past
  // HTTP2_SESSION_MEMORY_BYTES (bounds.h) fails, and nghttp2 ends the
  // connection.
  std::size_t held_bytes() const { return used_ + heap_bytes_; }

  // The pages reserved for a session: address space only until touched.
  static constexpr std::size_t RESERVED_BYTES = std::size_t{1} << 20;
  // They are made usable this much at a time (a no-op where the system
  // charges pages only when touched).
  static constexpr std::size_t COMMIT_BYTES = std::size_t{64} << 10;

 private:
  // One free list per power of two from 32 bytes to 128 KiB.
  static constexpr std::size_t SIZE_CLASSES = 13;

  void* allocate_paged(std::size_t size);
  void release_paged(void* block);
  void* reallocate_paged(void* block, std::size_t size);
  void* cut(std::size_t bytes);
  bool fits(std::size_t bytes) const;  // within HTTP2_SESSION_MEMORY_BYTES
  bool owns(const void* base) const;
  void give_pages_back();

  std::array<void*, SIZE_CLASSES> free_{};
  unsigned char* pages_ = nullptr;  // reserved on the first block of nghttp2's
  std::size_t used_ = 0;
  std::size_t committed_ = 0;   // the usable start of the pages, past used_
  std::size_t paged_live_ = 0;  // nghttp2's blocks in the pages
  std::size_t heap_bytes_ = 0;  // live blocks from malloc, headers included
  bool reserve_failed_ = false;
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
