// The configuration file on disk: the save replaces a file only when the new
// one is complete, and the load reports files it cannot read.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/config_file.h"
#include "image/device_image.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteRaw(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class ConfigDiskTest : public ::testing::Test {
 protected:
  Zorbin_data::ScopedImage image_;
  void SetUp() override {
    char tmpl[] = "/tmp/zorbin cfg XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST_F(ConfigDiskTest, SaveCreatesAndReplacesKeepingPermissions) {
  const std::string path = Path("my settings.cfg");
  std::string error;
  ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(path, "first\r\n", &error)) << error;
  EXPECT_EQ(ReadAll(path), "first\r\n");

  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(path, "second, longer\r\n", &error)) << error;
  EXPECT_EQ(ReadAll(path), "second, longer\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"my settings.cfg"});  // no temporary left behind
}

TEST_F(ConfigDiskTest, SaveThroughASymbolicLinkKeepsTheLink) {
  WriteRaw(Path("real.cfg"), "old");
  ASSERT_EQ(::symlink("real.cfg", Path("link.cfg").c_str()), 0);
  ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(Path("link.cfg"), "new"));
  struct stat st {};
  ASSERT_EQ(::lstat(Path("link.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadAll(Path("real.cfg")), "new");
}

TEST_F(ConfigDiskTest, SaveFailuresLeaveTheOldFileAndNoTemporary) {
  std::string error;
  // A folder that does not exist.
  EXPECT_FALSE(Zorbin_data::WriteConfigurationFile(Path("missing/a.cfg"), "x", &error));
  EXPECT_FALSE(error.empty());

  // A name that is a folder: the temporary is written, the rename fails.
  ASSERT_EQ(::mkdir(Path("folder.cfg").c_str(), 0755), 0);
  error.clear();
  EXPECT_FALSE(Zorbin_data::WriteConfigurationFile(Path("folder.cfg"), "x", &error));
  EXPECT_FALSE(error.empty());
  struct stat st {};
  ASSERT_EQ(::stat(Path("folder.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Entries(), std::vector<std::string>{"folder.cfg"});
}

// A write that fails in the middle of the file (here the file-size limit; on
// a user's machine a full disk or quota) must not cost the old file.
TEST_F(ConfigDiskTest, WriteErrorMidFileKeepsTheOldFile) {
  const std::string path = Path("a.cfg");
  const std::string old_text(300, 'o');
  WriteRaw(path, old_text);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = saved;
  small.rlim_cur = 100;  // the new text is 630 bytes: the first write is cut short, the next fails
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  std::string error;
  const bool written = Zorbin_data::WriteConfigurationFile(path, std::string(630, 'n'), &error);

  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(written);
  EXPECT_EQ(error, std::strerror(EFBIG));
  EXPECT_EQ(ReadAll(path), old_text);
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.cfg"});
}

// A save over a file keeps what the user set up around it: its other names,
// its owner and group, its permissions.
TEST_F(ConfigDiskTest, SaveKeepsHardLinksOwnerAndMode) {
  const std::string path = Path("a.cfg");
  WriteRaw(path, "old text, longer than the new one");
  ASSERT_EQ(::link(path.c_str(), Path("other name.cfg").c_str()), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string error;
  ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(path, "new", &error)) << error;
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadAll(Path("other name.cfg")), "new");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.cfg", "other name.cfg"}));

  // A file of another user that this one may write (only the superuser can
  // hand a file over to set this up).
  if (::geteuid() == 0) {
    const std::string theirs = Path("theirs.cfg");
    WriteRaw(theirs, "old");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0664), 0);
    ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(theirs, "new", &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(ReadAll(theirs), "new");
  }
}

// A file the user may write, in a folder the user may not: no temporary file
// can be made beside it, so it is written in place.
TEST_F(ConfigDiskTest, AWritableFileInAFolderTheUserCannotWriteIsSaved) {
  const std::string path = Path("settings.cfg");
  WriteRaw(path, "old text");
  const bool superuser = ::geteuid() == 0;
  // The superuser may write every folder: the save runs as another user.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  if (superuser) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  } else {
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  bool saved = false;
  if (superuser) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(Zorbin_data::WriteConfigurationFile(path, "new") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "could not become another user";
    saved = WEXITSTATUS(status) == 0;
  } else {
    std::string error;
    saved = Zorbin_data::WriteConfigurationFile(path, "new", &error);
    EXPECT_TRUE(saved) << error;
    ::chmod(dir_.c_str(), 0700);
  }
  EXPECT_TRUE(saved);
  EXPECT_EQ(ReadAll(path), "new");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"settings.cfg"});

  // Creating a new file there still fails, and says so.
  std::string error;
  if (!superuser) {
    ::chmod(dir_.c_str(), 0555);
    EXPECT_FALSE(Zorbin_data::WriteConfigurationFile(Path("new.cfg"), "x", &error));
    EXPECT_EQ(error, std::strerror(EACCES));
    ::chmod(dir_.c_str(), 0700);
  }
}

TEST_F(ConfigDiskTest, SavedFileLoadsBack) {
  Zorbin_data::DeviceImage& image = Zorbin_data::Image();
  image.Mode = 3;
  image.Key = 7;
  image.Speed = 2;
  image.ModeOptions[3] = 0xE0;
  image.ModeOptions[4] = 0x18;
  image.Keys[5] = {1, 2, 3, 4, 5, 6, 7, 8};
  image.Speeds[6] = {{0x5A, 0xFB, 0x40, 0x02}};
  const std::string path = Path(Zorbin_data::ConfigFileName("saved"));
  ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(path, Zorbin_data::ConfigurationText()));
  const Zorbin_data::DeviceImage saved = image;

  Zorbin_data::Image() = {};
  const auto result = Zorbin_data::LoadConfigurationFile(path);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(image.Mode, 3);
  EXPECT_EQ(image.Key, 7);
  EXPECT_EQ(image.Speed, 2);
  EXPECT_EQ(image.ModeOptions[3], 0xE0);
  EXPECT_EQ(image.ModeOptions[4], 0x18);
  EXPECT_EQ(image.Keys[5], saved.Keys[5]);
  EXPECT_EQ(std::memcmp(image.Speeds, saved.Speeds, sizeof saved.Speeds), 0);
}

TEST_F(ConfigDiskTest, UnreadableFilesStopTheLoad) {
  Zorbin_data::Image().Mode = 4;
  ASSERT_EQ(::mkdir(Path("folder.cfg").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(Path("pipe.cfg").c_str(), 0600), 0);  // would block a plain read forever
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {"missing.cfg", std::strerror(ENOENT)},
      {"folder.cfg", std::strerror(EISDIR)},
      {"pipe.cfg", "это не обычный файл"},
  };
  for (const auto& c : cases) {
    const auto result = Zorbin_data::LoadConfigurationFile(Path(c.name));
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error, "Не удалось открыть файл \"" + Path(c.name) + "\": " + c.reason);
  }
  EXPECT_EQ(Zorbin_data::Image().Mode, 4);
}

}  // namespace
