// A stand-in firmware updater for the Windows tests (see
// updater_script_win32.cpp): records how it was started into the folder
// named by ZORBIN_FAKE_UPDATER_RECORD, one UTF-8 line per file, as the
// Linux stand-in script does: "args" (the argument count), "argv0", "cwd",
// "env" (ZORBIN_UPDATER_TEST or "unset"), "pid"; also "cmdline". When
// ZORBIN_FAKE_UPDATER_GATED is set it records "gate" and waits until a file
// "open" appears there, then records "finished". Started as "my.exe" (a
// decoy for a path split at a blank) it records only "decoy".
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool Variable(const wchar_t* name, std::wstring& value) {
  wchar_t buf[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  if (n == 0 || n >= 32768) return false;
  value.assign(buf, n);
  return true;
}

void Record(const std::wstring& folder, const wchar_t* name, const std::string& line) {
  const std::wstring temp = folder + L"\\" + name + L".tmp";
  const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(h);
  ::MoveFileExW(temp.c_str(), (folder + L"\\" + name).c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
  std::wstring folder;
  if (!Variable(L"ZORBIN_FAKE_UPDATER_RECORD", folder)) return 2;
  wchar_t self[MAX_PATH];
  const std::wstring me(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
  if (me.size() >= 7 && me.compare(me.size() - 7, 7, L"\\my.exe") == 0) {
    Record(folder, L"decoy", "decoy");
    return 0;
  }
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  Record(folder, L"args", std::to_string(argc - 1));
  Record(folder, L"argv0", argc > 0 ? Utf8(argv[0]) : std::string());
  Record(folder, L"cmdline", Utf8(::GetCommandLineW()));
  wchar_t cwd[MAX_PATH];
  Record(folder, L"cwd", Utf8(std::wstring(cwd, ::GetCurrentDirectoryW(MAX_PATH, cwd))));
  std::wstring env;
  Record(folder, L"env", Variable(L"ZORBIN_UPDATER_TEST", env) ? Utf8(env) : "unset");
  Record(folder, L"pid", std::to_string(::GetCurrentProcessId()));
  std::wstring gated;
  if (Variable(L"ZORBIN_FAKE_UPDATER_GATED", gated)) {
    Record(folder, L"gate", "reached");
    const std::wstring open = folder + L"\\open";
    for (int i = 0; i < 6000 && ::GetFileAttributesW(open.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(10);
  }
  Record(folder, L"finished", "yes");
  return 0;
}
