// GPIO latch of a CP210x bridge on Win32: the vendor's runtime library,
// loaded at run time when it is installed. No vendor file ships with the
// tool; without the library the latch fails with ERROR_MOD_NOT_FOUND.
#include <windows.h>

#include <mutex>

#include "link/bridge_latch.h"

namespace BridgeLatch {
namespace {

constexpr const wchar_t* kRuntimeLibrary = L"CP210xRuntime.dll";
constexpr const char* kWriteLatch = "CP210xRT_WriteLatch";

// The runtime's latch call: the open port's handle, the pins to drive and
// their levels; 0 reports success.
using WriteLatchFn = int(WINAPI*)(HANDLE handle, WORD mask, WORD latch);

struct Runtime {
  WriteLatchFn write_latch = nullptr;
  DWORD error = ERROR_SUCCESS;  // why it is missing
};

const Runtime& LoadRuntime() {
  static Runtime runtime;
  static std::once_flag once;
  std::call_once(once, [] {
    // The application's folder and the system folders only: a library of
    // that name in the current folder (beside a configuration file the user
    // opened, say) is never loaded.
    const HMODULE module = ::LoadLibraryExW(kRuntimeLibrary, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
      runtime.error = ::GetLastError();
      if (runtime.error == ERROR_SUCCESS) runtime.error = ERROR_MOD_NOT_FOUND;
      return;
    }
    runtime.write_latch =
        reinterpret_cast<WriteLatchFn>(reinterpret_cast<void*>(::GetProcAddress(module, kWriteLatch)));
    if (!runtime.write_latch) runtime.error = ERROR_PROC_NOT_FOUND;
  });
  return runtime;
}

thread_local Failure t_failure = Failure::None;
thread_local int t_failure_code = 0;

int Record(Failure failure, int code) {
  t_failure = failure;
  t_failure_code = code;
  return code;
}

}  // namespace

int WriteLatch(Comport::ComHandle handle, std::uint16_t mask, std::uint16_t latch) {
  if (handle == Comport::kNoHandle || handle == 0) return Record(Failure::Other, ERROR_INVALID_HANDLE);
  const Runtime& runtime = LoadRuntime();
  // Without the vendor's runtime there is no way to the bridge's GPIO here.
  if (!runtime.write_latch) return Record(Failure::NoGpio, static_cast<int>(runtime.error));
  const int result = runtime.write_latch(reinterpret_cast<HANDLE>(handle), mask, latch);
  return Record(result == 0 ? Failure::None : Failure::Other, result);
}

Failure LastFailure() { return t_failure; }
int LastFailureCode() { return t_failure_code; }
// The vendor runtime reaches GPIO3 of every CP210x it supports.
Gpio3Absence LastGpio3Absence() { return Gpio3Absence::None; }

}  // namespace BridgeLatch
