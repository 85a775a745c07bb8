// What both platform back ends take from the shared helpers: a path cut
// into folder and name by each platform's separators, an extension judged
// without regard to case, and durations handed to OS calls that must never
// wrap or wake early.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>

#include "base/platform_common.h"

namespace {

using namespace std::chrono_literals;

TEST(SplitPathTest, FolderKeepsItsLastSeparatorOnEachPlatform) {
  const struct {
    const char* path;
    std::string_view separators;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/home/user/site.cfg", Platform::kPosixSeparators, "/home/user/", "site.cfg"},
      {"site.cfg", Platform::kPosixSeparators, "", "site.cfg"},
      {"/", Platform::kPosixSeparators, "/", ""},
      {"dir/", Platform::kPosixSeparators, "dir/", ""},
      // A backslash is part of a name on POSIX.
      {"a\\b.cfg", Platform::kPosixSeparators, "", "a\\b.cfg"},
      {"C:\\Users\\site.cfg", Platform::kWin32Separators, "C:\\Users\\", "site.cfg"},
      {"C:/Users/site.cfg", Platform::kWin32Separators, "C:/Users/", "site.cfg"},
      {"C:site.cfg", Platform::kWin32Separators, "C:", "site.cfg"},
      {"\\\\.\\COM10", Platform::kWin32Separators, "\\\\.\\", "COM10"},
      {"", Platform::kWin32Separators, "", ""},
  };
  for (const auto& c : cases) {
    const Platform::PathParts parts = Platform::SplitPath(c.path, c.separators);
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
}

TEST(HasExtensionTest, LastPointOfTheNameInAnyCase) {
  const struct {
    const char* path;
    bool cfg;
  } cases[] = {
      {"site.cfg", true},
      {"SITE.CFG", true},
      {"/a/b/site.Cfg", true},
      {"site.cfg.bak", false},
      {"sitecfg", false},
      {"site.cf", false},
      {".cfg", true},
      {"dir.cfg/site", false},
      {"C:\\dir.cfg\\site", false},
      {"C:\\dir\\s.cfg", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::HasExtension(c.path, ".cfg"), c.cfg) << c.path;
}

TEST(MsCountTest, NeverNegativeNeverWrapped) {
  EXPECT_EQ(Platform::MsCount(-5ms), 0u);
  EXPECT_EQ(Platform::MsCount(0ms), 0u);
  EXPECT_EQ(Platform::MsCount(50ms), 50u);
  EXPECT_EQ(Platform::MsCount(std::chrono::milliseconds(static_cast<long long>(UINT32_MAX))), UINT32_MAX);
  EXPECT_EQ(Platform::MsCount(std::chrono::milliseconds(static_cast<long long>(UINT32_MAX) + 1)), UINT32_MAX);
}

TEST(DeadlineTest, LeftIsRoundedUpAndBounded) {
  EXPECT_TRUE(Platform::Deadline(-1ms).Passed());
  EXPECT_EQ(Platform::Deadline(-1ms).LeftMs(), 0);
  // Rounded up: a wait for what is left never ends before the deadline.
  const Platform::Deadline soon = Platform::Deadline::InMs(1000);
  EXPECT_FALSE(soon.Passed());
  EXPECT_GT(soon.LeftMs(), 0);
  EXPECT_LE(soon.LeftMs(), 1000);
  EXPECT_EQ(Platform::Deadline(std::chrono::hours(24 * 365)).LeftMs(), INT_MAX);
}

}  // namespace
