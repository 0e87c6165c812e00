#include "platform/win32/verbatim_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvane::platform {
namespace {

struct Case {
  std::string_view name;
  std::string input;
  std::string want;
};

TEST(PlainPathIfSame, Cases) {
  const std::string longest = "C:\\" + std::string(PLAIN_PATH_UNITS - 3, 'a');
  const std::string too_long = longest + "a";
  const Case cases[] = {
      {"a drive path", R"(\\?\C:\svc\core.exe)", R"(C:\svc\core.exe)"},
      {"a share", R"(\\?\UNC\server\share\svc\core.exe)", R"(\\server\share\svc\core.exe)"},
      {"letter case stays", R"(\\?\c:\Svc\Core.EXE)", R"(c:\Svc\Core.EXE)"},
      {"names beyond ASCII", "\\\\?\\C:\\d\xC3\xA9p\xC3\xB4t\\core.exe",
       "C:\\d\xC3\xA9p\xC3\xB4t\\core.exe"},
      {"the longest plain path", "\\\\?\\" + longest, longest},
      {"one unit too long", "\\\\?\\" + too_long, "\\\\?\\" + too_long},
      {"a trailing dot", R"(\\?\C:\svc\core.)", R"(\\?\C:\svc\core.)"},
      {"a trailing space", R"(\\?\C:\svc \core.exe)", R"(\\?\C:\svc \core.exe)"},
      {"a dot name", R"(\\?\C:\svc\.\core.exe)", R"(\\?\C:\svc\.\core.exe)"},
      {"a parent name", R"(\\?\C:\svc\..\core.exe)", R"(\\?\C:\svc\..\core.exe)"},
      {"a device name", R"(\\?\C:\svc\nul)", R"(\\?\C:\svc\nul)"},
      {"a device name with an ending", R"(\\?\C:\svc\CON.exe)", R"(\\?\C:\svc\CON.exe)"},
      {"a numbered device", R"(\\?\C:\svc\com1.exe)", R"(\\?\C:\svc\com1.exe)"},
      {"a superscript device", "\\\\?\\C:\\svc\\lpt\xC2\xB9.exe",
       "\\\\?\\C:\\svc\\lpt\xC2\xB9.exe"},
      {"a name that only begins like a device", R"(\\?\C:\svc\console.exe)",
       R"(C:\svc\console.exe)"},
      {"com without a digit", R"(\\?\C:\svc\comx.exe)", R"(C:\svc\comx.exe)"},
      {"a volume name", R"(\\?\Volume{0}\core.exe)", R"(\\?\Volume{0}\core.exe)"},
      {"the global root", R"(\\?\GLOBALROOT\Device\core.exe)", R"(\\?\GLOBALROOT\Device\core.exe)"},
      {"already plain", R"(C:\svc\core.exe)", R"(C:\svc\core.exe)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain_path_if_same(c.input), c.want);
  }
}

}  // namespace
}  // namespace orvane::platform
