#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvane {

namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

constexpr std::size_t ASCII_RUN = 32;

// True when the 8 bytes at `p` are all ASCII.
bool ascii_word(const unsigned char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, 8);
  return (word & HIGH_BITS) == 0;
}

// True when the ASCII_RUN bytes at `p` are all ASCII.
bool ascii_run(const unsigned char* p) {
  std::uint64_t words[ASCII_RUN / 8];
  std::memcpy(words, p, ASCII_RUN);
  std::uint64_t any = 0;
  for (std::uint64_t word : words) {
    any |= word;
  }
  return (any & HIGH_BITS) == 0;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* end = p + bytes.size();
  while (p < end) {
    // Log lines are mostly ASCII: take it a run of bytes at a time while it lasts.
    if (end - p >= static_cast<std::ptrdiff_t>(ASCII_RUN) && ascii_run(p)) {
      p += ASCII_RUN;
      continue;
    }
    if (end - p >= 8 && ascii_word(p)) {
      p += 8;
      continue;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    unsigned char lead = *p;
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) {
        low = 0xA0;  // no overlong forms
      } else if (lead == 0xED) {
        high = 0x9F;  // no surrogates
      }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) {
        low = 0x90;
      } else if (lead == 0xF4) {
        high = 0x8F;  // nothing above U+10FFFF
      }
    } else {
      break;
    }
    if (end - p < length || p[1] < low || p[1] > high) {
      break;
    }
    bool whole = true;
    for (int i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        whole = false;
      }
    }
    if (!whole) {
      break;
    }
    p += length;
  }
  return static_cast<std::size_t>(p - begin);
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

}  // namespace orvane
