// The stand-in firmware updater on Windows: a copy of zorbin_fake_updater.exe
// (fake_updater_win32.cpp, built beside the tests) as "...\my dir\up date.exe",
// with a decoy "...\my.exe", recording into "...\my dir".
#include <windows.h>

#include <atomic>
#include <string>

#include "support/processes/updater_script.h"

namespace testsupport {
namespace {

// CP_UTF8 text is converted in two passes: the first call, given no buffer, returns the length
// needed and the second fills it. The explicit source length keeps a terminator out of the count,
// and the empty case returns early because the API rejects a length of 0.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A folder counts as present too, and a failed lookup for whatever reason counts as absent.
bool Present(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// A child process takes its copy of the environment when it starts, so an updater must be started
// after this constructor has run to see the record folder and the gate setting.
UpdaterScript::UpdaterScript(bool gated) {
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  // The process id keeps parallel test programs apart and the counter keeps objects within one
  // program apart: the second one in process 4120 gets "zorbin-updater-4120-1". No separator is
  // added because GetTempPathW ends its result with a backslash.
  root_ = Utf8(temp) + "zorbin-updater-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
  folder_ = root_ + "\\my dir";
  path_ = folder_ + "\\up date.exe";
  gate_ = folder_ + "\\open";
  ::CreateDirectoryW(Wide(root_).c_str(), nullptr);
  ::CreateDirectoryW(Wide(folder_).c_str(), nullptr);
  wchar_t self[MAX_PATH];
  // GetModuleFileNameW returns the length it wrote, which becomes the string's length; cutting at
  // the last backslash then leaves the folder of the running test program.
  const std::wstring me(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
  const std::wstring fake = me.substr(0, me.find_last_of(L'\\')) + L"\\zorbin_fake_updater.exe";
  ::CopyFileW(fake.c_str(), Wide(path_).c_str(), FALSE);
  ::CopyFileW(fake.c_str(), Wide(root_ + "\\my.exe").c_str(), FALSE);
  // The tool's environment reaches the updater.
  ::SetEnvironmentVariableW(L"ZORBIN_FAKE_UPDATER_RECORD", Wide(folder_).c_str());
  ::SetEnvironmentVariableW(L"ZORBIN_FAKE_UPDATER_GATED", gated ? L"1" : nullptr);
}

UpdaterScript::~UpdaterScript() {
  // The gate has to open first, as a running program's file cannot be deleted. The wait below
  // lasts at most 1000 x 10 ms, about 10 s, and is skipped when no "gate" record exists.
  OpenGate();
  // A released updater finishes before its folder goes.
  for (int i = 0; i < 1000 && Present(folder_ + "\\gate") && !Present(folder_ + "\\finished"); ++i) ::Sleep(10);
  ::SetEnvironmentVariableW(L"ZORBIN_FAKE_UPDATER_RECORD", nullptr);
  ::SetEnvironmentVariableW(L"ZORBIN_FAKE_UPDATER_GATED", nullptr);
  // RemoveDirectoryW removes only empty folders, so a new kind of record must be added to this
  // list or the folder stays behind. Names that were not written just fail to delete.
  for (const char* name :
       {"args", "argv0", "cmdline", "cwd", "env", "pid", "gate", "finished", "decoy", "open", "up date.exe"})
    ::DeleteFileW(Wide(folder_ + "\\" + name).c_str());
  ::DeleteFileW(Wide(root_ + "\\my.exe").c_str());
  ::RemoveDirectoryW(Wide(folder_).c_str());
  ::RemoveDirectoryW(Wide(root_).c_str());
}

std::string UpdaterScript::Read(const std::string& name) const {
  const HANDLE h = ::CreateFileW(Wide(folder_ + "\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  // A missing record and an empty one look the same to the caller.
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buf[4096];
  // A successful read of 0 bytes marks the end of the file.
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  ::CloseHandle(h);
  return text;
}

bool UpdaterScript::DecoyRan() const { return Present(folder_ + "\\decoy"); }

pid_t UpdaterScript::AwaitGate(int timeout_ms) {
  // Looks before it sleeps, so a timeout of 0 still checks once; 25 gives looks at 0, 10 and 20
  // ms.
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    if (Present(folder_ + "\\gate")) {
      // The "pid" record must be complete before "gate" appears: an empty one gives -1 at once,
      // without more polling.
      const std::string pid = Read("pid");
      return pid.empty() ? -1 : static_cast<pid_t>(std::stoul(pid));
    }
    ::Sleep(10);
  }
  return -1;
}

void UpdaterScript::OpenGate() {
  // The file's existence is the signal, so it is closed without content. CREATE_ALWAYS lets the
  // destructor repeat a call the test has already made.
  const HANDLE h = ::CreateFileW(Wide(gate_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

bool UpdaterScript::AwaitExit(pid_t pid, int timeout_ms) {
  const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;  // gone
  // A process handle becomes signalled when the process ends, so a timeout of 0 is a plain check.
  const bool ended = ::WaitForSingleObject(h, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

// Windows keeps a process object while a handle to it is open, so this can be true after the
// process has ended; Running therefore also asks AwaitExit.
bool UpdaterScript::Exists(pid_t pid) {
  const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  ::CloseHandle(h);
  return true;
}

bool UpdaterScript::Running(pid_t pid) { return Exists(pid) && !AwaitExit(pid, 0); }

}  // namespace testsupport
