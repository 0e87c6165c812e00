// The core that the benchmark launches, through the service or directly. Its
// one argument picks what it does:
//   idle                          waits until it is killed (start/stop cycles)
//   ring                          writes 100 lines of 99 characters and a line
//                                 feed to stderr, then waits until killed
//   flood:N:TAG:TIMES[:block]     writes N lines of 80 bytes to stderr, one
//                                 write(2) each (an unbuffered stderr, the
//                                 common case), or in blocks of up to 64 KiB with
//                                 ":block"; then writes the nanoseconds its
//                                 writing took to the file TIMES (whole, by a
//                                 rename) and exits.
// Every flood line carries TAG and its number, so that a reader can tell the
// last line of this run from the last line of an earlier one.
//
// It builds for Windows too (bench/wine), where standard error is put in
// binary mode so that the lines go out byte for byte.
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_common.h"

namespace {

using orvane::bench::FLOOD_LINE_BYTES;
using orvane::bench::numbered_line;
using orvane::bench::RING_LINE_BYTES;
using orvane::bench::RING_LINES;

inline constexpr std::size_t BLOCK_BYTES = 64 * 1024;

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
    if (n < 0) {
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void wait_for_kill() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(24));
  }
}

int ring() {
  for (std::size_t i = 0; i < RING_LINES; ++i) {
    std::string line = numbered_line("ring", i, RING_LINE_BYTES);
    if (!write_all(STDERR_FILENO, line.data(), line.size())) {
      return 1;
    }
  }
  wait_for_kill();
}

// The nine decimal digits of `number` at `at`, as numbered_line writes them.
void write_number(char* at, std::size_t number) {
  for (int i = 8; i >= 0; --i) {
    at[i] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(at + 1);
  }
}

int flood(std::string_view mode) {
  std::vector<std::string_view> parts = split(mode, ':');
  if (parts.size() < 4 || parts[2].size() > 32) {
    std::fprintf(stdout, "usage: flood:N:TAG:TIMES[:block]\n");
    return 2;
  }
  const std::size_t count = std::strtoull(std::string(parts[1]).c_str(), nullptr, 10);
  const std::string_view tag = parts[2];
  const std::string times_path(parts[3]);
  const bool block = parts.size() > 4 && parts[4] == "block";

  // Each line is the first one with its number written over: making a line
  // costs next to nothing beside the write.
  const std::string first = numbered_line(tag, 0, FLOOD_LINE_BYTES);
  const std::size_t lines_per_write = block ? BLOCK_BYTES / FLOOD_LINE_BYTES : 1;
  std::string batch;
  for (std::size_t i = 0; i < lines_per_write; ++i) {
    batch += first;
  }
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t next = 0; next < count;) {
    const std::size_t lines = std::min(lines_per_write, count - next);
    for (std::size_t i = 0; i < lines; ++i) {
      write_number(batch.data() + i * FLOOD_LINE_BYTES + tag.size() + 1, next + i);
    }
    if (!write_all(STDERR_FILENO, batch.data(), lines * FLOOD_LINE_BYTES)) {
      return 1;
    }
    next += lines;
  }
  const auto took = std::chrono::steady_clock::now() - began;
  // Written aside and renamed, so that a reader never sees half of it.
  const std::string partial = times_path + ".partial";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) {
    return 1;
  }
  std::fprintf(
      out, "%lld\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
  if (std::fclose(out) != 0 || std::rename(partial.c_str(), times_path.c_str()) != 0) {
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(STDERR_FILENO, _O_BINARY);
#endif
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "idle") {
    wait_for_kill();
  }
  if (mode == "ring") {
    return ring();
  }
  if (mode.starts_with("flood:")) {
    return flood(mode);
  }
  std::fprintf(stdout, "usage: bench_core idle | ring | flood:N:TAG:TIMES[:block]\n");
  return 2;
}
