#include "platform/scheduling.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace orvane::platform {

namespace {

// The shortest slice Linux grants on request (since 6.12; earlier kernels
// take no slice request for ordinary threads and the call changes nothing).
constexpr std::uint64_t SERVICE_SLICE_NS = 100'000;
// What the thread creates starts with the system's default scheduling: cores
// do not inherit the request. For an ordinary thread whose priority is not
// raised (nice 0 or more) that is all it changes.
constexpr std::uint64_t SCHED_FLAG_RESET_ON_FORK = 0x01;

// The kernel's scheduling attributes, first version: this C library has no
// wrapper for sched_setattr, and the kernel's own header clashes with <sched.h>.
struct SchedAttributes {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};

// A thread an administrator gave another policy or a raised priority is left
// as it is: resetting what it creates would lower its cores' priority.
void ask_short_slices(pid_t thread) {
  if (::sched_getscheduler(thread) != SCHED_OTHER) {
    return;
  }
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (errno != 0 || nice < 0) {
    return;
  }
  SchedAttributes attributes{};
  attributes.size = sizeof attributes;
  attributes.sched_policy = SCHED_OTHER;
  attributes.sched_flags = SCHED_FLAG_RESET_ON_FORK;
  attributes.sched_nice = nice;
  attributes.sched_runtime = SERVICE_SLICE_NS;
  (void)::syscall(SYS_sched_setattr, thread, &attributes, 0U);
}

}  // namespace

void tune_service_scheduling() {
  DIR* threads = ::opendir("/proc/self/task");
  if (threads == nullptr) {
    return;
  }
  while (const dirent* entry = ::readdir(threads)) {
    if (entry->d_name[0] != '.') {
      ask_short_slices(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
  }
  ::closedir(threads);
}

void tune_this_thread_scheduling() {
  ask_short_slices(::gettid());
}

}  // namespace orvane::platform
