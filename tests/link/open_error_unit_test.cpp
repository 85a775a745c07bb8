// The POSIX back end's reading of a failed open: each errno an open can meet
// becomes one kind of port failure, and the opens that meet them do.
#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "link/comport.h"

namespace {

using Comport::OpenError;

// Several codes may share a kind, as EACCES and EPERM do. EIO and EINVAL stand for the codes
// without a kind of their own, which fall to Other.
TEST(OpenErrorTest, EachErrnoHasOneKind) {
  const struct {
    int os_code;
    OpenError kind;
  } table[] = {
      {0, OpenError::None},         {ENOENT, OpenError::NotFound},        {ENODEV, OpenError::NotFound},
      {ENXIO, OpenError::NotFound}, {EACCES, OpenError::AccessDenied},    {EPERM, OpenError::AccessDenied},
      {EBUSY, OpenError::Busy},     {ENOTTY, OpenError::NotSerialDevice}, {EIO, OpenError::Other},
      {EINVAL, OpenError::Other},
  };
  for (const auto& row : table) {
    EXPECT_EQ(Comport::ClassifyOpenError(row.os_code), row.kind) << "errno " << row.os_code;
  }
}

TEST(OpenErrorTest, TheOpenKeepsItsCodeAndKind) {
  // The process id in the name keeps test runs going on side by side out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zorbin-open-error-" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "plain").string();
  std::fclose(std::fopen(file.c_str(), "w"));

  const struct {
    std::string path;
    OpenError kind;
    int os_code;
  } table[] = {
      {(dir / "absent").string(), OpenError::NotFound, ENOENT},
      {file, OpenError::NotSerialDevice, ENOTTY},
  };
  for (const auto& row : table) {
    Comport::ComHandle slot = Comport::kNoHandle;
    EXPECT_FALSE(Comport::OpenComPort(slot, row.path, 9600, std::chrono::milliseconds(50))) << row.path;
    // A failed open must leave the slot empty, even when the file itself could be opened first.
    EXPECT_EQ(slot, Comport::kNoHandle) << row.path;
    EXPECT_EQ(Comport::LastOpenErrorCode(), row.os_code) << row.path;
    EXPECT_EQ(Comport::LastOpenError(), row.kind) << row.path;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
