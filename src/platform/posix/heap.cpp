#include "platform/heap.h"

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace orvane::platform {

namespace {

using std::chrono::microseconds;

// glibc gives every thread that meets a locked arena an arena of its own, up
// to eight per CPU, and each keeps what its thread freed. The service's
// threads allocate little once warm, so two arenas cost no contention worth
// measuring and bound what a burst on many threads leaves behind.
constexpr int HEAP_ARENAS = 2;

constexpr auto IDLE_CHECK_INTERVAL = std::chrono::seconds(1);
// Less processor time than this in one interval is idle: 1% of one CPU.
constexpr microseconds IDLE_CPU_PER_INTERVAL{10'000};

microseconds cpu_time_used() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Trims once per quiet spell that follows work: freed memory stays with the
// heap while requests keep coming (taking it back would only cost page
// faults), and goes back to the system about two seconds after they stop.
[[noreturn]] void trim_when_idle() {
  microseconds last = cpu_time_used();
  bool worked_since_trim = true;
  for (;;) {
    std::this_thread::sleep_for(IDLE_CHECK_INTERVAL);
    const microseconds now = cpu_time_used();
    const bool idle = now - last < IDLE_CPU_PER_INTERVAL;
    last = now;
    if (!idle) {
      worked_since_trim = true;
    } else if (worked_since_trim) {
      ::malloc_trim(0);
      worked_since_trim = false;
      last = cpu_time_used();  // the trim's own work is not the service's
    }
  }
}

}  // namespace

void tune_service_heap() {
  ::mallopt(M_ARENA_MAX, HEAP_ARENAS);
  try {
    std::thread(trim_when_idle).detach();
  } catch (const std::system_error&) {
    // The service serves as well without it; it only keeps more memory.
  }
}

}  // namespace orvane::platform
