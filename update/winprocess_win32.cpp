// The updater process on Win32: CreateProcessW of exactly the chosen file, no
// arguments, no inherited handles; a wait on the process and the engine-stop
// event together. The tool never terminates the updater: a wait cut short by
// the stop only releases the handles.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

#include "base/platform_common.h"
#include "base/text_win32.h"
#include "link/interrupt.h"
#include "link/interrupt_win32.h"
#include "update/winprocess.h"
#include "update/winprocess_state.h"

namespace Winprocess {
namespace {

// Guarded by StateMutex().
// UpdaterProcess: the process and its main thread; null when none is held.
HANDLE g_process = nullptr;
HANDLE g_thread = nullptr;

}  // namespace

void ReleaseProcessLocked() {
  if (g_thread) ::CloseHandle(g_thread);
  if (g_process) ::CloseHandle(g_process);
  g_thread = nullptr;
  g_process = nullptr;
}

UpdaterFileCheck CheckUpdaterFile(const std::string& path) {
  const std::wstring name = Platform::Utf16(path);
  const DWORD attributes = name.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = name.empty() ? ERROR_FILE_NOT_FOUND : ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return UpdaterFileCheck::Missing;
    SetLastCheckError(static_cast<int>(error));
    return UpdaterFileCheck::Inaccessible;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return UpdaterFileCheck::NotAFile;
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetLastCheckError(static_cast<int>(::GetLastError()));
    return UpdaterFileCheck::Inaccessible;
  }
  char head[2] = {};
  DWORD got = 0;
  const BOOL read = ::ReadFile(file, head, sizeof head, &got, nullptr);
  ::CloseHandle(file);
  // Every program Windows starts is an "MZ" image; anything else would only
  // fail after the converter has been sent into its boot loader.
  if (!read || got != sizeof head || head[0] != 'M' || head[1] != 'Z') return UpdaterFileCheck::NotAProgram;
  return UpdaterFileCheck::Ok;
}

namespace {

// The tool's environment block with ZORBIN_PORT set to `port`, sorted by
// name regardless of case as Windows keeps it; empty when there is no port
// to give (the process then inherits the tool's block as it is).
std::wstring EnvironmentWithPort(const std::string& port) {
  if (port.empty()) return {};
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
      const std::wstring entry = e;
      std::wstring name = entry.substr(0, entry.find(L'=', 1));
      std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towupper(c); });
      if (name != L"ZORBIN_PORT") entries.push_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
  }
  entries.push_back(L"ZORBIN_PORT=" + Platform::Utf16(port));
  auto upper_name = [](const std::wstring& entry) {
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towupper(c); });
    return name;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const std::wstring& a, const std::wstring& b) { return upper_name(a) < upper_name(b); });
  std::wstring out;
  for (const std::wstring& e : entries) out += e + L'\0';
  out += L'\0';
  return out;
}

}  // namespace

bool StartUpdaterProcess(const std::string& path) {
  std::lock_guard<std::mutex> lock(StateMutex());
  ReleaseProcessLocked();
  const std::wstring program = Platform::Utf16(path);
  if (program.empty() || program.find(L'"') != std::wstring::npos) {
    SetLastStartErrorLocked(ERROR_FILE_NOT_FOUND);  // a name with a quote names no file on Windows
    return false;
  }
  // The program is the application name, so that a path with blanks names
  // exactly that file; the command line is that path alone, quoted, as the
  // program's own name and nothing else.
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring environment = EnvironmentWithPort(UpdaterPortLocked());
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : environment.data(), nullptr, &startup, &info)) {
    SetLastStartErrorLocked(static_cast<int>(::GetLastError()));
    return false;
  }
  SetLastStartErrorLocked(0);
  g_process = info.hProcess;
  g_thread = info.hThread;
  return true;
}

void WaitUpdaterProcess() {
  HANDLE process;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    process = g_process;
  }
  if (!process) return;
  if (Interrupt::IsRaised()) return;
  // The handle stays valid: only this thread's CloseUpdaterHandles closes it.
  const HANDLE waits[2] = {process, static_cast<HANDLE>(Interrupt::StopEvent())};
  if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return;
  std::lock_guard<std::mutex> lock(StateMutex());
  SetUpdaterEndLocked({true, true, static_cast<int>(code)});
}

}  // namespace Winprocess
