// The core of the soak run: writes the numbered lines of soak_lines.h to its
// standard error at a steady pace, in bursts: mostly one line per write, every
// sixteenth round one write of exactly 64 KiB that cuts lines anywhere, and
// every 97th line (70 to 130 kB) in one write of its own. After each write it
// records "RUN N", N the last whole line written, in ./soak-written, so
// that the soak knows a line that was surely written before a stop. It appends
// its pid to ../core_pids like every test core. An ordinary program: it
// handles no signal.
//
// usage: soak_core RUN
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "soak/soak_lines.h"

namespace {

using orvane::load::soak::soak_line;

constexpr int ROUND_LINES = 20;
constexpr int BURST_EVERY = 16;
constexpr std::size_t BURST_BYTES = 64 * 1024;
constexpr auto PAUSE = std::chrono::milliseconds(20);

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void record(int fd, std::uint64_t run, std::uint64_t n) {
  std::string text = std::to_string(run) + " " + std::to_string(n);
  text.resize(40, ' ');
  (void)::pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return 2;
  }
  const std::uint64_t run = std::strtoull(argv[1], nullptr, 10);
  const int pids = ::open("../core_pids", O_WRONLY | O_APPEND | O_CREAT, 0644);
  const std::string pid = std::to_string(::getpid()) + "\n";
  (void)write_all(pids, pid);
  ::close(pids);
  const int status = ::open("soak-written", O_WRONLY | O_CREAT, 0644);

  std::uint64_t n = 0;      // the last line begun
  std::uint64_t whole = 0;  // the last line written whole
  std::string pending;      // the part of line n not written yet
  for (std::uint64_t round = 1;; ++round) {
    if (round % BURST_EVERY == 0) {
      std::string burst = std::move(pending);
      std::uint64_t last_whole = n;
      while (burst.size() < BURST_BYTES) {
        last_whole = n;
        burst += soak_line(run, ++n) + "\n";
      }
      if (burst.size() == BURST_BYTES) {
        last_whole = n;
      }
      pending = burst.substr(BURST_BYTES);
      if (!write_all(2, std::string_view(burst).substr(0, BURST_BYTES))) {
        return 1;
      }
      whole = last_whole;
    } else {
      for (int i = 0; i < ROUND_LINES; ++i) {
        std::string bytes = std::move(pending) + soak_line(run, ++n) + "\n";
        pending.clear();
        if (!write_all(2, bytes)) {
          return 1;
        }
        whole = n;
        record(status, run, whole);
      }
    }
    record(status, run, whole);
    std::this_thread::sleep_for(PAUSE);
  }
}
