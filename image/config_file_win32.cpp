// The configuration file on disk (Win32): the crash-safe replacement of a
// saved file and the reading of a file to load.
//
// A save never truncates the file it replaces: the new text goes into a
// temporary file beside it, written through to the disk, which then replaces
// the old file in one step (ReplaceFileW keeps the old file's attributes and
// security; MoveFileExW when there is no old file). A full disk or an I/O
// error therefore costs the new save, never the settings saved before.
#include <windows.h>

#include <atomic>
#include <string>

#include "base/platform_common.h"
#include "base/text_win32.h"
#include "image/config_file.h"

namespace Zorbin_data {
namespace {

// The system's text for an error code, without its line end.
std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(error);
  return Platform::Utf8(message);
}

void SetError(std::string* out, DWORD error) {
  if (out) *out = ErrorText(error);
}

// Closes a handle once, on every path out of a function.
class File {
 public:
  explicit File(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }
  bool Close() {
    if (!valid()) return true;
    const bool ok = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

bool WriteAll(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD part = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!::WriteFile(h, data, part, &n, nullptr)) return false;
    if (n == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

// A name beside the target that no other save (of this or another process)
// picks at the same moment.
std::wstring TemporaryName(const std::wstring& folder, const std::wstring& base) {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return folder + L"." + base + L"." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(counter++) +
         L"." + std::to_wstring(now.QuadPart & 0xFFFFFF) + L".tmp";
}

// A symbolic link is saved through: the file it points to is replaced and
// the link stays. "" when `path` is not a link or cannot be resolved.
std::wstring LinkTarget(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return {};
  File f(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.valid()) return {};
  wchar_t buffer[32768];
  const DWORD n = ::GetFinalPathNameByHandleW(f.get(), buffer, static_cast<DWORD>(std::size(buffer)), 0);
  if (n == 0 || n >= std::size(buffer)) return {};
  return std::wstring(buffer, n);
}

}  // namespace

bool WriteConfigurationFile(const std::string& path, const std::string& text, std::string* error) {
  std::wstring target = Platform::Utf16(path);
  if (target.empty()) {
    SetError(error, ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (std::wstring resolved = LinkTarget(target); !resolved.empty()) target = resolved;
  const Platform::PathParts parts = Platform::SplitPath(Platform::Utf8(target), Platform::kWin32Separators);
  if (parts.name.empty()) {
    SetError(error, ERROR_DIRECTORY);
    return false;
  }
  const std::wstring folder = Platform::Utf16(parts.folder);
  const std::wstring base = Platform::Utf16(parts.name);

  // A file the user may not write stays unwritten, as when it was opened for
  // writing in place; the replacement alone would not ask.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetError(error, ERROR_DIRECTORY);
    return false;
  }
  if (exists) {
    File probe(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.valid()) {
      SetError(error, ::GetLastError());
      return false;
    }
  }

  std::wstring temp;
  File file;
  for (int tries = 0; tries < 100 && !file.valid(); ++tries) {
    temp = TemporaryName(folder, base);
    const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file.Reset(h);
    } else if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      SetError(error, ::GetLastError());
      return false;
    }
  }
  if (!file.valid()) {
    SetError(error, ERROR_FILE_EXISTS);
    return false;
  }

  auto fail = [&](DWORD err) {
    file.Close();
    ::DeleteFileW(temp.c_str());
    SetError(error, err);
    return false;
  };

  if (!WriteAll(file.get(), text.data(), text.size())) return fail(::GetLastError());
  if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
  if (!file.Close()) return fail(::GetLastError());
  if (exists) {
    if (!::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
      return fail(::GetLastError());
  } else if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(::GetLastError());
  }
  return true;
}

LoadResult LoadConfigurationFile(const std::string& path, LoadRule rule) {
  auto cannot_open = [&path](const std::string& reason) {
    return LoadResult{false, "Не удалось открыть файл \"" + path + "\": " + reason};
  };
  const std::wstring wide = Platform::Utf16(path);
  if (wide.empty()) return cannot_open(ErrorText(ERROR_PATH_NOT_FOUND));
  File f(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.valid()) return cannot_open(ErrorText(::GetLastError()));
  // A folder, a device or a pipe chosen by typing its name would block the
  // window thread or never end.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f.get(), &info)) return cannot_open(ErrorText(::GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return cannot_open(ErrorText(ERROR_DIRECTORY));
  if (::GetFileType(f.get()) != FILE_TYPE_DISK) return cannot_open("это не обычный файл");
  std::string text;
  try {
    char buffer[16384];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr))
        return LoadResult{false, "Не удалось прочитать файл \"" + path + "\": " + ErrorText(::GetLastError())};
      if (n == 0) break;
      text.append(buffer, n);
    }
  } catch (const std::exception& e) {
    return LoadResult{false, e.what()};
  }
  return LoadConfigurationText(text, rule);
}

}  // namespace Zorbin_data
