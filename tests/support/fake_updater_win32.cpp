// A stand-in firmware updater for the Windows tests: records how it was
// started into the folder named by ZORBIN_FAKE_UPDATER_RECORD (its command
// line and argument count, its working directory, one environment variable)
// and, when ZORBIN_FAKE_UPDATER_GATED is set, waits until a file "open"
// appears there before it ends. Started under another name ("my.exe", a
// decoy for a path split at a blank) it records only that it ran.
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>

#include <string>

namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

void Record(const std::wstring& folder, const wchar_t* name, const std::wstring& text) {
  const std::wstring temp = folder + L"\\" + name + L".tmp";
  const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
  ::CloseHandle(h);
  ::MoveFileExW(temp.c_str(), (folder + L"\\" + name).c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
  const std::wstring folder = Variable(L"ZORBIN_FAKE_UPDATER_RECORD");
  if (folder.empty()) return 2;
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring me(self, n);
  if (me.size() >= 7 && me.compare(me.size() - 7, 7, L"\\my.exe") == 0) {
    Record(folder, L"decoy", L"ran");
    return 0;
  }
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  Record(folder, L"args", std::to_wstring(argc - 1));
  Record(folder, L"argv0", argc > 0 ? argv[0] : L"");
  Record(folder, L"cmdline", ::GetCommandLineW());
  wchar_t cwd[MAX_PATH];
  const DWORD c = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  Record(folder, L"cwd", std::wstring(cwd, c));
  Record(folder, L"env", Variable(L"ZORBIN_UPDATER_TEST"));
  if (!Variable(L"ZORBIN_FAKE_UPDATER_GATED").empty()) {
    Record(folder, L"gate", L"reached");
    const std::wstring open = folder + L"\\open";
    for (int i = 0; i < 6000 && ::GetFileAttributesW(open.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(10);
  }
  Record(folder, L"finished", L"yes");
  return 0;
}
