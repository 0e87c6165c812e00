// The Windows component rules of parent_directory and directory_within, as
// pure text operations.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace orvane::platform {
namespace {

TEST(ParentDirectory, Windows) {
  struct Case {
    std::string_view path;
    bool has_parent;
    std::string_view parent;
  };
  const Case cases[] = {
      {R"(\\?\C:\svc\core.exe)", true, R"(\\?\C:\svc)"},
      {R"(\\?\C:\svc)", true, R"(\\?\C:\)"},
      {R"(\\?\C:\)", false, ""},
      {R"(\\?\C:)", false, ""},
      {R"(\\?\UNC\server\share\svc\core.exe)", true, R"(\\?\UNC\server\share\svc)"},
      {R"(\\?\UNC\server\share\svc)", true, R"(\\?\UNC\server\share\)"},
      {R"(\\?\UNC\server\share\)", false, ""},
      {R"(\\server\share\svc)", true, R"(\\server\share\)"},
      {R"(\\.\pipe\name)", true, R"(\\.\pipe\)"},
      {R"(C:\svc\sub\)", true, R"(C:\svc)"},
      {R"(C:/svc/core.exe)", true, R"(C:/svc)"},
      {R"(C:\svc\\core.exe)", true, R"(C:\svc)"},
      {R"(C:\)", false, ""},
      {R"(C:svc)", true, "C:"},
      {R"(\svc)", true, R"(\)"},
      {R"(\)", false, ""},
      // Verbatim paths separate with backslashes only.
      {R"(\\?\C:\svc/core.exe)", true, R"(\\?\C:\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string parent = "untouched";
    EXPECT_EQ(parent_directory(c.path, parent), c.has_parent);
    if (c.has_parent) {
      EXPECT_EQ(parent, c.parent);
    }
  }
}

TEST(DirectoryWithin, Windows) {
  struct Case {
    std::string_view name;
    std::string_view directory;
    std::string_view base;
    bool within;
  };
  const Case cases[] = {
      {"itself", R"(\\?\C:\svc)", R"(\\?\C:\svc)", true},
      {"beneath", R"(\\?\C:\svc\sub)", R"(\\?\C:\svc)", true},
      {"deep beneath", R"(\\?\C:\svc\a\b\c)", R"(\\?\C:\svc)", true},
      {"sibling sharing the text's start", R"(\\?\C:\svc2\bin)", R"(\\?\C:\svc)", false},
      {"sibling with a dash", R"(\\?\C:\svc-old)", R"(\\?\C:\svc)", false},
      {"above", R"(\\?\C:\)", R"(\\?\C:\svc)", false},
      {"drive letter case does not count", R"(\\?\c:\svc\sub)", R"(\\?\C:\svc)", true},
      {"name case counts", R"(\\?\C:\SVC\sub)", R"(\\?\C:\svc)", false},
      {"another drive", R"(\\?\D:\svc)", R"(\\?\C:\svc)", false},
      {"a share while on a drive", R"(\\?\UNC\server\share\svc)", R"(\\?\C:\svc)", false},
      {"same share", R"(\\?\UNC\server\share\svc\x)", R"(\\?\UNC\server\share\svc)", true},
      {"another share", R"(\\?\UNC\server\other\svc)", R"(\\?\UNC\server\share\svc)", false},
      {"share names with case", R"(\\?\UNC\SERVER\share\svc)", R"(\\?\UNC\server\share\svc)",
       false},
      {"prefix kinds differ", R"(C:\svc\sub)", R"(\\?\C:\svc)", false},
      {"roots are equal whatever the separator", R"(C:/svc/sub)", R"(C:\svc)", true},
      {"repeated separators", R"(C:\svc\\sub)", R"(C:\svc)", true},
      {"root within its volume", R"(\\?\C:\svc)", R"(\\?\C:\)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(directory_within(c.directory, c.base), c.within);
  }
}

}  // namespace
}  // namespace orvane::platform
