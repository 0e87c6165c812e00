#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(FileSystem, ParentDirectory) {
  struct Case {
    std::string_view name, path;
    bool has_parent;
    std::string_view parent;
  };
  const Case cases[] = {
      {"root", "/", false, ""},
      {"root repeated", "//", false, ""},
      {"empty", "", false, ""},
      {"relative name", "core", false, ""},
      {"top-level name", "/a", true, "/"},
      {"nested", "/svc/bin/core", true, "/svc/bin"},
      {"trailing separator", "/svc/bin/", true, "/svc"},
      {"repeated separator", "/svc//bin", true, "/svc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string parent = "unchanged";
    EXPECT_EQ(parent_directory(c.path, parent), c.has_parent);
    if (c.has_parent) {
      EXPECT_EQ(parent, c.parent);
    }
  }
}

TEST(FileSystem, DirectoryWithin) {
  struct Case {
    std::string_view directory, base;
    bool want;
  };
  const Case cases[] = {
      {"/svc", "/svc", true},
      {"/svc/bin", "/svc", true},
      {"/svc/bin/deep/er", "/svc", true},
      {"/svc/bin", "/svc/bin", true},
      {"/svc2", "/svc", false},
      {"/svc-old", "/svc", false},
      {"/svc2/bin", "/svc", false},
      {"/sv", "/svc", false},
      {"/SVC", "/svc", false},
      {"/", "/svc", false},
      {"/svc", "/svc/bin", false},
      {"/other/svc", "/svc", false},
      {"/opt/a/svc/x", "/opt/b/svc", false},
      {"/", "/", true},
      {"/anything/at/all", "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " within " + std::string(c.base));
    EXPECT_EQ(directory_within(c.directory, c.base), c.want);
  }
}

// A scratch tree:
//   real/core    a file
//   real/sub/    a directory
//   link      -> real
//   dangling  -> missing
//   loop      -> loop
class CanonicalPath : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-fs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << os_error_text(errno);
    root_ = pattern;
    fs::create_directories(root_ / "real" / "sub");
    std::ofstream(root_ / "real" / "core") << "core";
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    fs::create_symlink(root_ / "missing", root_ / "dangling");
    fs::create_symlink(root_ / "loop", root_ / "loop");
    // The scratch directory itself may lie behind a link, as /tmp can.
    Result<std::string> base = canonical_path(root_.string());
    ASSERT_TRUE(base.ok()) << base.error().text;
    base_ = *base;
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string at(std::string_view relative) const { return (root_ / relative).string(); }

  fs::path root_;
  std::string base_;
};

TEST_F(CanonicalPath, ResolvesLinksAndDots) {
  struct Case {
    std::string_view name, path, want;
  };
  const Case cases[] = {
      {"file", "real/core", "/real/core"},
      {"directory", "real/sub", "/real/sub"},
      {"through a link", "link/core", "/real/core"},
      {"the link itself", "link", "/real"},
      {"dot-dot", "real/sub/../core", "/real/core"},
      {"dot-dot through a link", "link/sub/../../link/./core", "/real/core"},
      {"repeated separators", "real//sub/", "/real/sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> path = canonical_path(at(c.path));
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(*path, base_ + std::string(c.want));
  }
  // A relative path is taken from the current directory.
  Result<std::string> here = canonical_path(".");
  ASSERT_TRUE(here.ok()) << here.error().text;
  Result<std::string> current = canonical_path(fs::current_path().string());
  ASSERT_TRUE(current.ok()) << current.error().text;
  EXPECT_EQ(*here, *current);
}

TEST_F(CanonicalPath, Failures) {
  struct Case {
    std::string name, path;
    std::string_view want;
  };
  const Case cases[] = {
      {"missing file", at("real/missing"), "No such file or directory (os error 2)"},
      {"missing directory on the way", at("nodir/core"), "No such file or directory (os error 2)"},
      {"empty", "", "No such file or directory (os error 2)"},
      {"dangling link", at("dangling"), "No such file or directory (os error 2)"},
      {"through a file", at("real/core/x"), "Not a directory (os error 20)"},
      {"link loop", at("loop"), "Too many levels of symbolic links (os error 40)"},
      {"NUL", at("real/core") + "\0x"s, "file name contained an unexpected NUL byte"},
      {"NUL alone", "\0"s, "file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> path = canonical_path(c.path);
    ASSERT_FALSE(path.ok()) << *path;
    EXPECT_EQ(path.error().text, c.want);
  }
}

TEST(FileSystem, OwnExecutablePath) {
  Result<std::string> own = own_executable_path();
  ASSERT_TRUE(own.ok()) << own.error().text;
  ASSERT_FALSE(own->empty());
  EXPECT_EQ(own->front(), '/');
  struct stat info {};
  ASSERT_EQ(stat(own->c_str(), &info), 0) << os_error_text(errno);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Already canonical, and it has a parent for the containment check.
  Result<std::string> again = canonical_path(*own);
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(*again, *own);
  std::string parent;
  EXPECT_TRUE(parent_directory(*own, parent));
  EXPECT_TRUE(directory_within(parent, parent));
}

TEST(FileSystem, OsErrorText) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
  errno = ENOENT;
  EXPECT_EQ(last_os_error_text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::platform
