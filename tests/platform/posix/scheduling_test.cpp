#include "platform/scheduling.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "script_core.h"

namespace orvane::platform {
namespace {

// The time slice the scheduler gives a thread, from the "se.slice" row of its
// /proc sched file; nothing where the kernel does not show it.
std::optional<long long> slice_in(std::string_view sched_text) {
  const std::size_t row = sched_text.find("se.slice");
  if (row == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t colon = sched_text.find(':', row);
  return std::atoll(std::string(sched_text.substr(colon + 1)).c_str());
}

std::optional<long long> own_slice() {
  std::ifstream file("/proc/thread-self/sched");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return slice_in(text);
}

// The service's threads ask for short slices; a core it launches, and a thread
// it starts afterwards (a reader), get the system's default all the same.
TEST(Scheduling, ShortSlicesStayWithTheServicesOwnThreads) {
  const std::optional<long long> before = own_slice();
  tune_service_scheduling();
  const std::optional<long long> after = own_slice();
  if (!before || !after || *after == *before) {
    GTEST_SKIP() << "this kernel takes no slice request for ordinary threads";
  }
  EXPECT_LT(*after, *before);

  std::optional<long long> in_new_thread;
  std::thread([&] { in_new_thread = own_slice(); }).join();
  EXPECT_EQ(in_new_thread, before);

  const std::string core_sched = run_script("exec cat /proc/self/sched >&2\n");
  EXPECT_EQ(slice_in(core_sched), before) << core_sched;
}

}  // namespace
}  // namespace orvane::platform
