// The updater process on Win32: started as exactly the chosen file with
// nothing of the tool's inherited, waited for until it ends or the engine
// stops, never terminated by the tool.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "link/interrupt.h"
#include "update/winprocess.h"

namespace {

std::wstring Wide(const std::string& s) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::wstring& w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The stand-in updater copied to "<temp>\my dir\up date.exe", with a decoy
// "<temp>\my.exe" that records whether a path split at the blank ran it.
class Updater {
 public:
  explicit Updater(bool gated) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"zorbin updater " + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(root_.c_str(), nullptr);
    folder_ = root_ + L"\\my dir";
    ::CreateDirectoryW(folder_.c_str(), nullptr);
    record_ = root_ + L"\\record";
    ::CreateDirectoryW(record_.c_str(), nullptr);
    wchar_t self[MAX_PATH];
    std::wstring me(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    const std::wstring fake = me.substr(0, me.find_last_of(L'\\')) + L"\\zorbin_fake_updater.exe";
    path_ = folder_ + L"\\up date.exe";
    ok_ = ::CopyFileW(fake.c_str(), path_.c_str(), FALSE) && ::CopyFileW(fake.c_str(), (root_ + L"\\my.exe").c_str(), FALSE);
    ::SetEnvironmentVariableW(L"ZORBIN_FAKE_UPDATER_RECORD", record_.c_str());
    ::SetEnvironmentVariableW(L"ZORBIN_FAKE_UPDATER_GATED", gated ? L"1" : nullptr);
  }
  ~Updater() {
    OpenGate();
    // Give a released updater time to finish before its files go.
    for (int i = 0; i < 500 && Read(L"finished").empty() && !Read(L"gate").empty(); ++i) ::Sleep(10);
    ::SetEnvironmentVariableW(L"ZORBIN_FAKE_UPDATER_RECORD", nullptr);
    ::SetEnvironmentVariableW(L"ZORBIN_FAKE_UPDATER_GATED", nullptr);
    for (const wchar_t* f : {L"args", L"argv0", L"cmdline", L"cwd", L"env", L"gate", L"finished", L"decoy", L"open"})
      ::DeleteFileW((record_ + L"\\" + f).c_str());
    ::DeleteFileW(path_.c_str());
    ::DeleteFileW((root_ + L"\\my.exe").c_str());
    ::RemoveDirectoryW(record_.c_str());
    ::RemoveDirectoryW(folder_.c_str());
    ::RemoveDirectoryW(root_.c_str());
  }
  bool ok() const { return ok_; }
  std::string path() const { return Utf8(path_); }
  std::string folder() const { return Utf8(folder_); }
  std::wstring Read(const wchar_t* name) const {
    const HANDLE h = ::CreateFileW((record_ + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    wchar_t buf[4096];
    DWORD n = 0;
    ::ReadFile(h, buf, sizeof buf, &n, nullptr);
    ::CloseHandle(h);
    return std::wstring(buf, n / sizeof(wchar_t));
  }
  bool Await(const wchar_t* name, int timeout_ms = 20000) const {
    for (int i = 0; i < timeout_ms / 10; ++i) {
      if (!Read(name).empty()) return true;
      ::Sleep(10);
    }
    return false;
  }
  void OpenGate() {
    const HANDLE h = ::CreateFileW((record_ + L"\\open").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }

 private:
  std::wstring root_, folder_, record_, path_;
  bool ok_ = false;
};

class WinprocessWin32 : public ::testing::Test {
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

TEST_F(WinprocessWin32, StartsExactlyTheFileWithoutArgumentsOrInheritedHandles) {
  Updater updater(/*gated=*/true);
  ASSERT_TRUE(updater.ok());
  ::SetEnvironmentVariableW(L"ZORBIN_UPDATER_TEST", L"environment kept");
  // A handle the tool (or a library of it) made inheritable: the write end
  // of a pipe. Once the tool has closed its own copy, the pipe is broken
  // unless the updater holds one.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));

  ASSERT_TRUE(Winprocess::StartUpdaterProcess(updater.path()));
  EXPECT_EQ(Winprocess::LastStartError(), 0);
  ASSERT_TRUE(updater.Await(L"gate"));
  ::CloseHandle(write_end);
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) << "the updater holds the pipe";
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ::CloseHandle(read_end);

  auto waited = std::async(std::launch::async, [] { Winprocess::WaitUpdaterProcess(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  updater.OpenGate();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  Winprocess::CloseUpdaterHandles();

  EXPECT_EQ(updater.Read(L"finished"), L"yes") << "the wait ended before the updater did";
  EXPECT_EQ(updater.Read(L"args"), L"0");
  EXPECT_EQ(Utf8(updater.Read(L"argv0")), updater.path());
  EXPECT_EQ(Utf8(updater.Read(L"cmdline")), "\"" + updater.path() + "\"");
  EXPECT_TRUE(updater.Read(L"decoy").empty());
  EXPECT_EQ(updater.Read(L"env"), L"environment kept");
  wchar_t cwd[MAX_PATH];
  EXPECT_EQ(updater.Read(L"cwd"), std::wstring(cwd, ::GetCurrentDirectoryW(MAX_PATH, cwd)));
  ::SetEnvironmentVariableW(L"ZORBIN_UPDATER_TEST", nullptr);
}

TEST_F(WinprocessWin32, StartFailuresReportTheSystemError) {
  Updater updater(/*gated=*/false);
  ASSERT_TRUE(updater.ok());
  const std::string text = updater.folder() + "\\plain.exe";
  {
    const HANDLE h = ::CreateFileW(Wide(text).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    ::WriteFile(h, "not a program\r\n", 15, &n, nullptr);
    ::CloseHandle(h);
  }
  EXPECT_FALSE(Winprocess::StartUpdaterProcess(updater.folder() + "\\missing.exe"));
  EXPECT_EQ(Winprocess::LastStartError(), ERROR_FILE_NOT_FOUND) << "the code 2 the user sees for a missing file";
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
  Updater updater(/*gated=*/true);
  ASSERT_TRUE(updater.ok());
  ASSERT_TRUE(Winprocess::StartUpdaterProcess(updater.path()));
  ASSERT_TRUE(updater.Await(L"gate"));
  auto waited = std::async(std::launch::async, [] { Winprocess::WaitUpdaterProcess(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  Interrupt::Raise();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Winprocess::CloseUpdaterHandles();
  EXPECT_TRUE(updater.Read(L"finished").empty()) << "the updater was ended by the tool";
  updater.OpenGate();
  EXPECT_TRUE(updater.Await(L"finished")) << "the updater goes on after the wait";
}

TEST_F(WinprocessWin32, WaitReturnsAtOnceWhenTheEngineIsAlreadyStopping) {
  Updater updater(/*gated=*/true);
  ASSERT_TRUE(updater.ok());
  ASSERT_TRUE(Winprocess::StartUpdaterProcess(updater.path()));
  Interrupt::Raise();
  auto waited = std::async(std::launch::async, [] { Winprocess::WaitUpdaterProcess(); });
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Winprocess::CloseUpdaterHandles();
  updater.OpenGate();
  EXPECT_TRUE(updater.Await(L"finished"));
}

TEST_F(WinprocessWin32, UpdaterFileIsAnExeInAnyLetterCase) {
  const struct {
    const char* path;
    bool updater;
  } cases[] = {
      {"C:\\tools\\flash.exe", true},  {"C:\\tools\\FLASH.EXE", true},   {"flash.Exe", true},
      {"C:\\tools.exe\\flash", false}, {"C:/tools.exe/flash", false},    {"C:\\tools\\flash.ex", false},
      {"C:\\tools\\flash.exe.txt", false}, {"C:\\tools\\exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Winprocess::IsUpdaterFile(c.path), c.updater) << c.path;
  Winprocess::SetUpdaterPath("C:\\a b\\up.exe");
  EXPECT_EQ(Winprocess::UpdaterPath(), "C:\\a b\\up.exe");
}

}  // namespace
