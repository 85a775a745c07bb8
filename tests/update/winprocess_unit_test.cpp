// The updater process: started as exactly the chosen file with nothing of
// the tool's inherited, waited for until it ends or the engine stops, never
// killed, never left a zombie once it has ended.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "link/interrupt.h"
#include "support/processes/updater_script.h"
#include "update/winprocess.h"

namespace {

using testsupport::UpdaterScript;

std::string Link(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// fd number -> what it refers to, for fds 3 and up of process `pid`.
std::set<std::pair<int, std::string>> HighDescriptors(pid_t pid) {
  std::set<std::pair<int, std::string>> out;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd >= 3) out.insert({fd, Link(folder + "/" + e->d_name)});
    }
    ::closedir(d);
  }
  return out;
}

class WinprocessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Winprocess::ResetUpdaterForTest();
    Interrupt::Clear();
  }
  void TearDown() override {
    Interrupt::Clear();
    Winprocess::ResetUpdaterForTest();
  }
};

TEST_F(WinprocessTest, StartsExactlyTheFileWithoutArgumentsOrInheritedDescriptors) {
  UpdaterScript script(/*gated=*/true);
  // Descriptors a library might have opened without close-on-exec.
  const std::string marker = script.folder() + "/leak marker";
  const int leaked_file = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  ASSERT_GE(leaked_file, 3);
  ::setenv("ZORBIN_UPDATER_TEST", "environment kept", 1);

  ASSERT_TRUE(Winprocess::StartUpdaterProcess(script.path()));
  EXPECT_EQ(Winprocess::LastStartError(), 0);
  const pid_t pid = script.AwaitGate();
  ASSERT_GT(pid, 0);

  // While it runs: nothing of the tool's is open in it, only what the shell
  // opened itself (its script, the gate, a copy of its standard input).
  std::set<std::string> allowed = {script.path(), script.gate(), Link("/proc/self/fd/0"), Link("/proc/self/fd/1"),
                                   Link("/proc/self/fd/2")};
  const std::string leaked_pipe_target = Link("/proc/self/fd/" + std::to_string(leaked_pipe[0]));
  for (const auto& [fd, target] : HighDescriptors(pid)) {
    EXPECT_TRUE(allowed.count(target)) << "descriptor " << fd << " -> " << target;
    EXPECT_NE(target, marker);
    EXPECT_NE(target, leaked_pipe_target);
  }

  auto waited = std::async(std::launch::async, [] { Winprocess::WaitUpdaterProcess(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  script.OpenGate();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Winprocess::CloseUpdaterHandles();

  EXPECT_EQ(script.Read("args"), "0\n");
  EXPECT_EQ(script.Read("argv0"), script.path() + "\n");
  EXPECT_FALSE(script.DecoyRan());
  EXPECT_EQ(script.Read("env"), "environment kept\n");
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(script.Read("cwd"), std::string(cwd) + "\n");
  EXPECT_FALSE(UpdaterScript::Exists(pid)) << "ended updater left as a zombie";

  ::unsetenv("ZORBIN_UPDATER_TEST");
  ::close(leaked_file);
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
}

TEST_F(WinprocessTest, StartFailuresReportTheSystemError) {
  UpdaterScript script(/*gated=*/false);
  const std::string folder = script.folder();
  std::ofstream(folder + "/plain.exe") << "#!/bin/sh\nexit 0\n";  // no execute permission
  std::ofstream(folder + "/garbage") << "not a program\n";
  ::chmod((folder + "/garbage").c_str(), 0755);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {folder + "/missing.exe", ENOENT},
      {"", ENOENT},
      {folder + "/plain.exe", EACCES},
      {folder + "/garbage", ENOEXEC},  // not handed to a shell either
      {folder, EACCES},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Winprocess::StartUpdaterProcess(c.path)) << c.path;
    EXPECT_EQ(Winprocess::LastStartError(), c.error) << c.path;
    // Nothing is held: waiting and closing return at once.
    Winprocess::WaitUpdaterProcess();
    Winprocess::CloseUpdaterHandles();
  }
  EXPECT_EQ(ENOENT, 2);  // the code the user sees for a missing file
}

TEST_F(WinprocessTest, TheUpdatersEndIsKeptUntilTheNextStart) {
  char tmpl[] = "/tmp/zorbin-updater-end-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Case {
    const char* body;
    bool exited;
    int status;
  } cases[] = {{"exit 0", true, 0}, {"exit 3", true, 3}, {"kill -TERM $$", false, SIGTERM}};
  for (const Case& c : cases) {
    const std::string path = dir + "/updater";
    {
      std::ofstream out(path);
      out << "#!/bin/sh\n" << c.body << "\n";
    }
    ::chmod(path.c_str(), 0755);
    ASSERT_TRUE(Winprocess::StartUpdaterProcess(path)) << c.body;
    EXPECT_FALSE(Winprocess::LastUpdaterEnd().seen) << "a start forgets the end before it";
    Winprocess::WaitUpdaterProcess();
    Winprocess::CloseUpdaterHandles();
    const Winprocess::UpdaterEnd end = Winprocess::LastUpdaterEnd();
    EXPECT_TRUE(end.seen) << c.body;
    EXPECT_EQ(end.exited, c.exited) << c.body;
    EXPECT_EQ(end.status, c.status) << c.body;
    ::unlink(path.c_str());
  }
  ::rmdir(dir.c_str());
}

TEST_F(WinprocessTest, EngineStopEndsTheWaitAndTheUpdaterGoesOn) {
  UpdaterScript script(/*gated=*/true);
  ASSERT_TRUE(Winprocess::StartUpdaterProcess(script.path()));
  const pid_t pid = script.AwaitGate();
  ASSERT_GT(pid, 0);

  auto waited = std::async(std::launch::async, [] { Winprocess::WaitUpdaterProcess(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  Interrupt::Raise();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Winprocess::CloseUpdaterHandles();
  EXPECT_TRUE(UpdaterScript::Running(pid));
  EXPECT_FALSE(Winprocess::LastUpdaterEnd().seen) << "its end was not seen";

  // It finishes on its own and is reaped by the module, not left a zombie.
  script.OpenGate();
  ASSERT_TRUE(UpdaterScript::AwaitExit(pid, 10000));
  Winprocess::ResetUpdaterForTest();
  EXPECT_FALSE(UpdaterScript::Exists(pid));
}

TEST_F(WinprocessTest, WaitReturnsAtOnceWhenTheEngineIsAlreadyStopping) {
  UpdaterScript script(/*gated=*/true);
  ASSERT_TRUE(Winprocess::StartUpdaterProcess(script.path()));
  const pid_t pid = script.AwaitGate();
  ASSERT_GT(pid, 0);
  Interrupt::Raise();
  auto waited = std::async(std::launch::async, [] { Winprocess::WaitUpdaterProcess(); });
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(UpdaterScript::Running(pid));
  script.OpenGate();
  ASSERT_TRUE(UpdaterScript::AwaitExit(pid, 10000));
}

// Only a file this system can start passes; everything else is told apart so
// that the user learns what to do, before the device is touched.
TEST_F(WinprocessTest, OnlyAFileThatCanStartHerePassesTheCheck) {
  using Check = Winprocess::UpdaterFileCheck;
  UpdaterScript script(/*gated=*/false);
  const std::string folder = script.folder();
  auto file = [&](const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    return path;
  };
  // A real ELF image: this test program itself.
  const std::string self = Link("/proc/self/exe");
  std::ifstream in(self, std::ios::binary);
  const std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(elf.substr(0, 4),
            "\x7f"
            "ELF");
  ::symlink(script.path().c_str(), (folder + "/link to script").c_str());

  const struct {
    std::string path;
    Check expected;
  } cases[] = {
      {script.path(), Check::Ok},                                        // "#!" script, executable
      {file("flash", elf, 0755), Check::Ok},                             // ELF image, executable
      {folder + "/link to script", Check::Ok},                           // a link is followed
      {file("flash.exe", "MZ\x90\x00PE", 0755), Check::WindowsProgram},  // even when executable
      {file("FLASH.EXE", "MZ", 0644), Check::WindowsProgram},
      {file("notes.txt", "not a program\n", 0755), Check::NotAProgram},
      {file("empty", "", 0755), Check::NotAProgram},
      {file("one", "#", 0755), Check::NotAProgram},
      {file("script.sh", "#!/bin/sh\nexit 0\n", 0644), Check::NotExecutable},
      {file("flash-noexec", elf, 0644), Check::NotExecutable},
      {"/nowhere/flash.exe", Check::Missing},
      {folder + "/notes.txt/flash", Check::Missing},
      {folder, Check::NotAFile},  // a folder is no program, whatever its permissions
      {"/dev/null", Check::NotAFile},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Winprocess::CheckUpdaterFile(c.path), c.expected) << c.path;
    EXPECT_EQ(Winprocess::IsUpdaterFile(c.path), c.expected == Check::Ok) << c.path;
  }

  // What only an ordinary user meets (the superuser reads and searches
  // everything): a program that may be run but not read, and a folder that
  // may not be searched.
  if (::geteuid() != 0) {
    const std::string hidden = file("hidden", elf, 0111);
    EXPECT_EQ(Winprocess::CheckUpdaterFile(hidden), Check::Ok);
    const std::string closed = folder + "/closed";
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    file("closed/flash", elf, 0755);
    ::chmod(closed.c_str(), 0600);
    EXPECT_EQ(Winprocess::CheckUpdaterFile(closed + "/flash"), Check::Inaccessible);
    EXPECT_EQ(Winprocess::LastCheckError(), EACCES);
    ::chmod(closed.c_str(), 0700);
  }
}

TEST_F(WinprocessTest, UpdaterPathIsKeptUntilReplaced) {
  EXPECT_EQ(Winprocess::UpdaterPath(), "");
  Winprocess::SetUpdaterPath("/opt/flash tool/flash.exe");
  EXPECT_EQ(Winprocess::UpdaterPath(), "/opt/flash tool/flash.exe");
}

}  // namespace
