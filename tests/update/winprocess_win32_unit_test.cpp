// The updater process on Win32: started as exactly the chosen file with
// nothing of the tool's inherited, waited for until it ends or the engine
// stops, never terminated by the tool.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "link/interrupt.h"
#include "support/processes/updater_script.h"
#include "update/winprocess.h"

namespace {

// Runs Winprocess against real child processes and checks what they saw, when the wait for them
// ends and which files pass the check. A gated updater stops at its gate, so a test learns its pid
// from AwaitGate, examines it alive and lets it finish with OpenGate before reading what it
// recorded. WaitUpdaterProcess blocks, so the gated tests run it on another thread and bound it
// with wait_for. Updater state and the interrupt are shared by the whole process, so the fixture
// clears both around each test.
std::wstring Wide(const std::string& s) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::wstring& w) {
  // With an explicit length instead of -1, n counts no terminator, so the result holds exactly the
  // converted text. An empty input makes the call return 0 and gives an empty string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

using testsupport::UpdaterScript;

class WinprocessWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    Winprocess::ResetUpdaterForTest();
    Interrupt::Clear();
  }
  // Runs after a failed ASSERT too, so an interrupt still raised or an updater still held by an
  // aborted test does not reach the next one.
  void TearDown() override {
    Interrupt::Clear();
    Winprocess::ResetUpdaterForTest();
  }
};

TEST_F(WinprocessWin32, StartsExactlyTheFileWithoutArgumentsOrInheritedHandles) {
  UpdaterScript updater(/*gated=*/true);
  ::SetEnvironmentVariableW(L"ZORBIN_UPDATER_TEST", L"environment kept");
  // A handle the tool (or a library of it) made inheritable: the write end
  // of a pipe. Once the tool has closed its own copy, the pipe is broken
  // unless the updater holds one.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));

  ASSERT_TRUE(Winprocess::StartUpdaterProcess(updater.path()));
  EXPECT_EQ(Winprocess::LastStartError(), 0);
  // The gate must be reached before the tool's write end is closed: the updater is then running,
  // and an inherited copy would still keep the pipe open.
  const pid_t pid = updater.AwaitGate();
  ASSERT_GT(pid, 0);
  ::CloseHandle(write_end);
  DWORD available = 0;
  // Peeking returns at once either way; a plain read would block if the updater did hold the write
  // end.
  EXPECT_FALSE(::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) << "the updater holds the pipe";
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ::CloseHandle(read_end);

  // The async policy forces a real thread. A deferred task would make wait_for report deferred
  // instead of timeout.
  auto waited = std::async(std::launch::async, [] { Winprocess::WaitUpdaterProcess(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  updater.OpenGate();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  Winprocess::CloseUpdaterHandles();

  // Looked at without any grace period, so a wait that returned before the process had ended would
  // show here.
  EXPECT_FALSE(UpdaterScript::Running(pid)) << "the wait ended before the updater did";
  EXPECT_EQ(updater.Read("args"), "0\n");
  EXPECT_EQ(updater.Read("argv0"), updater.path() + "\n");
  // The raw command line is the quoted path and nothing more; the quotes keep a path with spaces
  // in one piece.
  EXPECT_EQ(updater.Read("cmdline"), "\"" + updater.path() + "\"\n");
  EXPECT_FALSE(updater.DecoyRan());
  EXPECT_EQ(updater.Read("env"), "environment kept\n");
  wchar_t cwd[MAX_PATH];
  // On success the call returns the length without the terminator, which is just the count the
  // string constructor needs.
  EXPECT_EQ(updater.Read("cwd"), Utf8(std::wstring(cwd, ::GetCurrentDirectoryW(MAX_PATH, cwd))) + "\n");
  ::SetEnvironmentVariableW(L"ZORBIN_UPDATER_TEST", nullptr);
}

TEST_F(WinprocessWin32, StartFailuresReportTheSystemError) {
  UpdaterScript updater(/*gated=*/false);
  const std::string text = updater.folder() + "\\plain.exe";
  {
    // Opened with share mode 0, so the handle has to be closed before the start is tried;
    // otherwise the file would fail as being in use, not for its content.
    const HANDLE h = ::CreateFileW(Wide(text).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    ::WriteFile(h, "not a program\r\n", 15, &n, nullptr);
    ::CloseHandle(h);
  }
  EXPECT_FALSE(Winprocess::StartUpdaterProcess(updater.folder() + "\\missing.exe"));
  EXPECT_EQ(Winprocess::LastStartError(), ERROR_FILE_NOT_FOUND) << "the code 2 the user sees for a missing file";
  // Four different reasons to fail: no name, no program image, a folder, and a quote, which no
  // Windows file name may hold and which would end a quoted path early. Any nonzero code will do
  // here.
  for (const std::string& path : {std::string(), text, updater.folder(), updater.folder() + "\\a\"b.exe"}) {
    EXPECT_FALSE(Winprocess::StartUpdaterProcess(path)) << path;
    EXPECT_NE(Winprocess::LastStartError(), 0) << path;
    // Nothing is held: waiting and closing return at once.
    Winprocess::WaitUpdaterProcess();
    Winprocess::CloseUpdaterHandles();
  }
  ::DeleteFileW(Wide(text).c_str());
}

TEST_F(WinprocessWin32, EngineStopEndsTheWaitAndTheUpdaterGoesOn) {
  UpdaterScript updater(/*gated=*/true);
  ASSERT_TRUE(Winprocess::StartUpdaterProcess(updater.path()));
  const pid_t pid = updater.AwaitGate();
  ASSERT_GT(pid, 0);
  auto waited = std::async(std::launch::async, [] { Winprocess::WaitUpdaterProcess(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The gate is still shut, so the updater cannot have ended by itself and only the interrupt can
  // release the wait.
  Interrupt::Raise();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Winprocess::CloseUpdaterHandles();
  EXPECT_TRUE(UpdaterScript::Running(pid)) << "the updater was ended by the tool";
  updater.OpenGate();
  EXPECT_TRUE(UpdaterScript::AwaitExit(pid, 20000)) << "the updater goes on after the wait";
}

TEST_F(WinprocessWin32, WaitReturnsAtOnceWhenTheEngineIsAlreadyStopping) {
  UpdaterScript updater(/*gated=*/true);
  ASSERT_TRUE(Winprocess::StartUpdaterProcess(updater.path()));
  // Raised before the waiting thread exists, so the wait has to notice a stop that is already set,
  // not just one that arrives while it sleeps.
  Interrupt::Raise();
  auto waited = std::async(std::launch::async, [] { Winprocess::WaitUpdaterProcess(); });
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Winprocess::CloseUpdaterHandles();
  // Asked for only after the handles are closed, which shows that the updater still reaches its
  // gate once the tool has let go of it.
  const pid_t pid = updater.AwaitGate();
  ASSERT_GT(pid, 0);
  updater.OpenGate();
  EXPECT_TRUE(UpdaterScript::AwaitExit(pid, 20000));
}

TEST_F(WinprocessWin32, OnlyAnMzImageIsTakenForAnUpdaterWhateverItsName) {
  namespace fs = std::filesystem;
  // The process id keeps test programs that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("zorbin-updater-check-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir / "folder.exe");
  // The temporary stream closes at the end of its statement, so each file is complete on disk
  // before the table that names it is checked.
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  using Check = Winprocess::UpdaterFileCheck;
  // Names and contents are crossed on purpose: MZ bytes pass without an extension, while text
  // called notes.exe does not. The explicit length 4 keeps the zero byte that would otherwise end
  // the string.
  const struct {
    std::string path;
    Check expected;
  } cases[] = {
      {write("flash.exe", std::string("MZ\x90\0", 4)), Check::Ok},
      {write("FLASH-WITHOUT-EXTENSION", "MZ"), Check::Ok},
      {write("notes.exe", "just text"), Check::NotAProgram},
      {write("empty.exe", ""), Check::NotAProgram},
      {(dir / "folder.exe").string(), Check::NotAFile},
      {(dir / "missing.exe").string(), Check::Missing},
      {(dir / "no-folder" / "flash.exe").string(), Check::Missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Winprocess::CheckUpdaterFile(c.path), c.expected) << c.path;
    EXPECT_EQ(Winprocess::IsUpdaterFile(c.path), c.expected == Check::Ok) << c.path;
  }
  fs::remove_all(dir);
  Winprocess::SetUpdaterPath("C:\\a b\\up.exe");
  EXPECT_EQ(Winprocess::UpdaterPath(), "C:\\a b\\up.exe");
}

}  // namespace
