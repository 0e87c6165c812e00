#include "platform/win32/volume_kind.h"

#include <gtest/gtest.h>

#include <string_view>

namespace orvane::platform {
namespace {

struct Case {
  std::string_view name;
  std::string_view a;
  std::string_view b;
  bool same;
};

TEST(VolumeKind, WhichPathsShareAKind) {
  const Case cases[] = {
      {"two drives", R"(C:\svc)", R"(\\?\D:\x\core.exe)", true},
      {"a verbatim drive", R"(\\?\C:\svc)", R"(C:\svc\core.exe)", true},
      {"a drive and a share", R"(\\?\C:\svc)", R"(\\host\share\core.exe)", false},
      {"forward slashes make a share", R"(\\?\C:\svc)", "//host/share/core.exe", false},
      {"the same share", R"(\\?\UNC\host\share\svc)", R"(\\HOST\Share\core.exe)", true},
      {"another share", R"(\\?\UNC\host\share\svc)", R"(\\host\other\core.exe)", false},
      {"another host", R"(\\?\UNC\host\share\svc)", R"(\\?\UNC\elsewhere\share\core.exe)", false},
      {"a pipe", R"(\\?\C:\svc)", R"(\\.\pipe\name)", false},
      {"a device", R"(\\?\C:\svc)", R"(\\.\C:\core.exe)", false},
      {"the global root", R"(\\?\C:\svc)", R"(\\?\GLOBALROOT\Device\x)", false},
      {"a volume name", R"(\\?\C:\svc)", R"(\\?\Volume{1}\x)", false},
      {"two devices", R"(\\.\pipe\a)", R"(\\.\pipe\a)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_volume_kind(volume_of(c.a), volume_of(c.b)), c.same);
  }
}

TEST(VolumeKind, TheObjectNamespace) {
  EXPECT_TRUE(names_object_namespace(R"(\??\C:\x)"));
  EXPECT_TRUE(
      names_object_namespace("/?"
                             "?/C:/x"));  // split: no trigraph
  EXPECT_FALSE(names_object_namespace(R"(\\?\C:\x)"));
  EXPECT_FALSE(names_object_namespace(R"(C:\??\x)"));
}

}  // namespace
}  // namespace orvane::platform
