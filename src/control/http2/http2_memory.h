// The memory of one HTTP/2 session's nghttp2 state: streams, frames queued to
// send, header tables. nghttp2 allocates and frees several blocks for every
// request; drawn from a pool the session owns, they are reused instead of
// going back and forth to the general allocator. One session uses it from
// one thread at a time, like the session itself; it must outlive the
// nghttp2 session that uses it.
#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <boost/pool/pool.hpp>
#include <cstddef>
#include <optional>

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

 private:
  // One pool of equal blocks per power of two from 32 bytes to 16 KiB, made
  // when first needed; larger blocks come from malloc.
  static constexpr std::size_t SIZE_CLASSES = 10;
  std::array<std::optional<boost::pool<>>, SIZE_CLASSES> pools_;
  nghttp2_mem mem_;
};

}  // namespace orvane::control
