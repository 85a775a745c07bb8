// The updater process on Win32: CreateProcessW of exactly the chosen file, no
// arguments, no inherited handles; a wait on the process and the engine-stop
// event together. The tool never terminates the updater: a wait cut short by
// the stop only releases the handles.
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/platform_common.h"
#include "base/text_win32.h"
#include "link/interrupt.h"
#include "link/interrupt_win32.h"
#include "update/winprocess.h"

namespace Winprocess {
namespace {

std::mutex g_mutex;
std::string g_path;
// UpdaterProcess: the process and its main thread; null when none is held.
HANDLE g_process = nullptr;
HANDLE g_thread = nullptr;
int g_last_error = 0;

// Caller holds g_mutex.
void ReleaseHeld() {
  if (g_thread) ::CloseHandle(g_thread);
  if (g_process) ::CloseHandle(g_process);
  g_thread = nullptr;
  g_process = nullptr;
}

}  // namespace

void SetUpdaterPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_path = path;
}

std::string UpdaterPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_path;
}

bool IsUpdaterFile(const std::string& path) { return Platform::HasExtension(path, ".exe"); }

bool StartUpdaterProcess(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ReleaseHeld();
  const std::wstring program = Platform::Utf16(path);
  if (program.empty() || program.find(L'"') != std::wstring::npos) {
    g_last_error = ERROR_FILE_NOT_FOUND;  // a name with a quote names no file on Windows
    return false;
  }
  // The program is the application name, so that a path with blanks names
  // exactly that file; the command line is that path alone, quoted, as the
  // program's own name and nothing else.
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    g_last_error = static_cast<int>(::GetLastError());
    return false;
  }
  g_last_error = 0;
  g_process = info.hProcess;
  g_thread = info.hThread;
  return true;
}

void WaitUpdaterProcess() {
  HANDLE process;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    process = g_process;
  }
  if (!process) return;
  if (Interrupt::IsRaised()) return;
  // The handle stays valid: only this thread's CloseUpdaterHandles closes it.
  const HANDLE waits[2] = {process, static_cast<HANDLE>(Interrupt::StopEvent())};
  ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
}

void CloseUpdaterHandles() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ReleaseHeld();
}

int LastStartError() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_last_error;
}

void ResetUpdaterForTest() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ReleaseHeld();
  g_path.clear();
  g_last_error = 0;
}

}  // namespace Winprocess
