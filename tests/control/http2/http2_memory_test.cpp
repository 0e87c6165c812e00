#include "control/http2/http2_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "bounds.h"

namespace orvane::control {
namespace {

// Blocks of many sizes are usable to their full size, aligned, and kept
// apart; once all are freed the session holds nothing.
TEST(Http2Memory, BlocksOfEverySizeAreUsableAndAligned) {
  Http2Memory memory;
  nghttp2_mem* mem = memory.mem();
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (std::size_t size :
       {0, 1, 15, 16, 17, 48, 100, 1000, 4080, 4096, 16368, 16369, 20000, 70000}) {
    for (int copy = 0; copy < 3; ++copy) {
      auto* block = static_cast<unsigned char*>(mem->malloc(size, mem->mem_user_data));
      ASSERT_NE(block, nullptr) << size;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
      std::memset(block, static_cast<int>(size % 251), size);
      blocks.emplace_back(block, size);
    }
  }
  for (auto [block, size] : blocks) {
    for (std::size_t i = 0; i < size; ++i) {
      ASSERT_EQ(block[i], static_cast<unsigned char>(size % 251)) << size;
    }
    mem->free(block, mem->mem_user_data);
  }
  mem->free(nullptr, mem->mem_user_data);
  EXPECT_EQ(memory.held_bytes(), 0u);
}

// What a session holds is bounded: a block that would take it one byte past
// HTTP2_SESSION_MEMORY_BYTES is refused (nghttp2 then ends the connection),
// one that reaches it exactly is not, and what is freed can be taken again.
TEST(Http2Memory, BlocksPastTheSessionBoundAreRefused) {
  Http2Memory memory;
  nghttp2_mem* mem = memory.mem();
  void* half = mem->malloc(HTTP2_SESSION_MEMORY_BYTES / 2, mem->mem_user_data);
  ASSERT_NE(half, nullptr);
  const std::size_t header = memory.held_bytes() - HTTP2_SESSION_MEMORY_BYTES / 2;
  const std::size_t rest = HTTP2_SESSION_MEMORY_BYTES - memory.held_bytes() - header;
  EXPECT_EQ(mem->malloc(rest + 1, mem->mem_user_data), nullptr);
  void* last = mem->malloc(rest, mem->mem_user_data);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(memory.held_bytes(), HTTP2_SESSION_MEMORY_BYTES);
  EXPECT_EQ(mem->malloc(0, mem->mem_user_data), nullptr);  // not even an empty block
  mem->free(last, mem->mem_user_data);
  last = mem->malloc(rest, mem->mem_user_data);
  EXPECT_NE(last, nullptr);
  mem->free(last, mem->mem_user_data);
  mem->free(half, mem->mem_user_data);
  EXPECT_EQ(memory.held_bytes(), 0u);
}

// The session's buffers share its memory through a standard allocator.
TEST(Http2Memory, AllocatorServesAVectorThatGrows) {
  Http2Memory memory;
  std::vector<std::uint8_t, Http2Allocator<std::uint8_t>> bytes{
      Http2Allocator<std::uint8_t>(memory)};
  for (int i = 0; i < 100000; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(i));
  }
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i));
  }
}

TEST(Http2Memory, CallocZeroesAndRefusesOverflow) {
  Http2Memory memory;
  nghttp2_mem* mem = memory.mem();
  // A block freed dirty comes back zeroed from calloc.
  void* dirty = mem->malloc(64, mem->mem_user_data);
  std::memset(dirty, 0xAB, 64);
  mem->free(dirty, mem->mem_user_data);
  auto* zeroed = static_cast<unsigned char*>(mem->calloc(8, 8, mem->mem_user_data));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(zeroed[i], 0);
  }
  mem->free(zeroed, mem->mem_user_data);
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2 + 1;
  EXPECT_EQ(mem->calloc(huge, 2, mem->mem_user_data), nullptr);
  EXPECT_EQ(mem->malloc(std::numeric_limits<std::size_t>::max(), mem->mem_user_data), nullptr);
}

TEST(Http2Memory, ReallocKeepsTheContent) {
  Http2Memory memory;
  nghttp2_mem* mem = memory.mem();
  auto* block = static_cast<unsigned char*>(mem->realloc(nullptr, 10, mem->mem_user_data));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 10; ++i) {
    block[i] = static_cast<unsigned char>(i);
  }
  for (std::size_t size : {5, 100, 5000, 40000}) {  // smaller, then larger
    block = static_cast<unsigned char*>(mem->realloc(block, size, mem->mem_user_data));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(block[i], i) << size;
    }
  }
  mem->free(block, mem->mem_user_data);
}

}  // namespace
}  // namespace orvane::control
