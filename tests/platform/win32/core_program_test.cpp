#include "platform/win32/core_program.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/core_launch.h"

namespace orvane::platform {
namespace {

TEST(CoreProgram, FileName) {
  struct Case {
    std::string_view program;
    bool has_name;
  };
  const Case cases[] = {
      {"", false},        {"dir\\", false},    {"dir/", false},      {"C:\\", false},
      {"core.exe", true}, {"dir\\core", true}, {"C:core.exe", true}, {".", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(has_file_name(c.program), c.has_name);
  }
}

TEST(CoreProgram, BatchFiles) {
  struct Case {
    std::string_view program;
    bool batch;
  };
  const Case cases[] = {
      {"run.bat", true},
      {"run.cmd", true},
      {"dir\\RUN.BAT", true},
      {"run.Cmd", true},
      {"run.bat.", true},  // Windows drops trailing dots and spaces from names
      {"run.cmd . ", true},
      {"run.exe", false},
      {"run.batch", false},
      {"bat", false},
      {"run.bat\\core.exe", false},
      {"run", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(is_batch_file(c.program), c.batch);
  }
}

}  // namespace
}  // namespace orvane::platform
