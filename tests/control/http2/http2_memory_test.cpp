#include "control/http2/http2_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace orvane::control {
namespace {

// Blocks of every size class and either side of each boundary, and beyond
// the pools, are usable to their full size, aligned, and kept apart.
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
  for (std::size_t size : {5, 100, 5000, 40000}) {  // smaller, then across classes and beyond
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
