// Canonical forms on a real file system: a temporary tree with the service's
// directory svc, a sibling svc2 and a core in svc.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

class CanonicalPath : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvane-fs-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(root_ / "svc" / "sub" / "deep");
    fs::create_directories(root_ / "svc2");
    std::ofstream(root_ / "svc" / "core.exe") << "core";
    previous_directory_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(previous_directory_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string canonical_core() {
    Result<std::string> core = canonical_path((root_ / "svc" / "core.exe").string());
    EXPECT_TRUE(core.ok()) << core.error().text;
    return core.ok() ? *core : std::string();
  }

  fs::path root_;
  fs::path previous_directory_;
};

TEST_F(CanonicalPath, IsTheFinalPathInDosVolumeForm) {
  const std::string core = canonical_core();
  EXPECT_TRUE(core.starts_with("\\\\?\\")) << core;
  EXPECT_TRUE(core.ends_with("\\svc\\core.exe")) << core;
}

TEST_F(CanonicalPath, SpellingsOfTheSameFile) {
  const std::string want = canonical_core();
  const std::string absolute = root_.string();
  const std::string_view spellings[] = {
      "svc\\core.exe",           "svc/core.exe",  ".\\svc\\sub\\..\\core.exe",
      "svc\\deep\\..\\core.exe", "SVC\\CORE.EXE",
  };
  for (std::string_view spelling : spellings) {
    SCOPED_TRACE(spelling);
    Result<std::string> got = canonical_path(spelling);
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(*got, want);
  }
  Result<std::string> absolute_form = canonical_path(absolute + "\\svc\\core.exe");
  ASSERT_TRUE(absolute_form.ok());
  EXPECT_EQ(*absolute_form, want);
}

TEST_F(CanonicalPath, DirectoriesHaveOneToo) {
  Result<std::string> sub = canonical_path("svc\\sub");
  ASSERT_TRUE(sub.ok()) << sub.error().text;
  EXPECT_TRUE(sub->ends_with("\\svc\\sub")) << *sub;
}

TEST_F(CanonicalPath, Failures) {
  struct Case {
    std::string_view name;
    std::string_view path;
    std::string_view error_suffix;
  };
  const Case cases[] = {
      {"missing file", "svc\\missing.exe", "(os error 2)"},
      {"missing directory on the way", "svc\\missing\\core.exe", "(os error 3)"},
      {"NUL", std::string_view("svc\\core.exe\0x", 14),
       "strings passed to WinAPI cannot contain NULs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = canonical_path(c.path);
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_TRUE(got.error().text.ends_with(c.error_suffix)) << got.error().text;
  }
  EXPECT_FALSE(canonical_path("").ok());
}

TEST(OwnExecutablePath, IsTheRunningTestProgram) {
  Result<std::string> own = own_executable_path();
  ASSERT_TRUE(own.ok()) << own.error().text;
  EXPECT_TRUE(own->ends_with("orvane_unit_tests.exe")) << *own;
  Result<std::string> canonical = canonical_path(*own);
  ASSERT_TRUE(canonical.ok()) << canonical.error().text;
  std::string directory;
  EXPECT_TRUE(parent_directory(*canonical, directory));
}

}  // namespace
}  // namespace orvane::platform
