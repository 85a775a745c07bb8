// The configuration file on disk under Win32: the save replaces a file only
// with a complete new one, in folders and names that are not ASCII, with
// either separator; the load reports files it cannot read.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image/config_file.h"
#include "image/device_image.h"

namespace {

// These tests save, list, read and load configuration files in a temporary folder that the fixture
// makes before each test and deletes after it. Paths are held as UTF-8 strings; Wide converts them
// just before a system call, and Utf8 converts names coming back. Each save is checked twice:
// ReadAll compares the content, and Entries lists the whole folder, so that a leftover temporary
// file shows. The load tests fill the global image, or clear it, and then look at what the load
// left in it.
std::wstring Wide(const std::string& utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The reverse of Wide, with the same two calls: the first only measures, the second fills. The
// last two arguments must be null for CP_UTF8, or the call fails.
std::string Utf8(const std::wstring& wide) {
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A file that cannot be opened gives "<missing>", so it is not mistaken for an empty one. Sharing
// is for reading only: a handle still open for writing makes the open fail too.
std::string ReadAll(const std::string& path) {
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  ::CloseHandle(h);
  return text;
}

class ConfigDiskWin32 : public ::testing::Test {
 protected:
  Zorbin_data::ScopedImage image_;
  // GetTempPathW ends its path with a backslash, so none is added. The process id keeps test
  // programs running together apart, but the tests of one process reuse the same name: TearDown
  // must remove the folder or the next CreateDirectoryW fails.
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    // A folder name with blanks and Cyrillic: the paths travel as UTF-8.
    dir_ = Utf8(temp) + "zorbin настройки " + std::to_string(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(Wide(dir_).c_str(), nullptr)) << ::GetLastError();
  }
  // The read-only attribute goes first, because DeleteFileW refuses such a file. It also fails on
  // a folder, and RemoveDirectoryW then takes it, provided it is empty.
  void TearDown() override {
    for (const std::string& name : Entries()) {
      const std::wstring path = Wide(Path(name));
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!::DeleteFileW(path.c_str())) ::RemoveDirectoryW(path.c_str());
    }
    ::RemoveDirectoryW(Wide(dir_).c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileW(Wide(dir_ + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring n = data.cFileName;
      if (n != L"." && n != L"..") names.push_back(Utf8(n));
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    // The order of FindNextFileW depends on the file system; sorted names can be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST_F(ConfigDiskWin32, SaveCreatesAndReplacesWithEitherSeparator) {
  const std::string path = Path("мои настройки.cfg");
  std::string error;
  ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(path, "first\r\n", &error)) << error;
  EXPECT_EQ(ReadAll(path), "first\r\n");
  ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(path, "second, longer\r\n", &error)) << error;
  EXPECT_EQ(ReadAll(path), "second, longer\r\n");
  // The same file named with forward slashes.
  std::string slashed = path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(slashed, "third\r\n", &error)) << error;
  EXPECT_EQ(ReadAll(path), "third\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"мои настройки.cfg"}) << "no temporary left behind";
}

TEST_F(ConfigDiskWin32, SaveFailuresLeaveTheOldFileAndNoTemporary) {
  std::string error;
  EXPECT_FALSE(Zorbin_data::WriteConfigurationFile(Path("missing\\a.cfg"), "x", &error));
  EXPECT_FALSE(error.empty());

  ASSERT_TRUE(::CreateDirectoryW(Wide(Path("folder.cfg")).c_str(), nullptr));
  // Without this the text of the first failure would satisfy the next check for a non-empty error.
  error.clear();
  EXPECT_FALSE(Zorbin_data::WriteConfigurationFile(Path("folder.cfg"), "x", &error));
  EXPECT_FALSE(error.empty());

  // A file the user may not write is not replaced.
  const std::string locked = Path("locked.cfg");
  ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(locked, "old"));
  ASSERT_TRUE(::SetFileAttributesW(Wide(locked).c_str(), FILE_ATTRIBUTE_READONLY));
  error.clear();
  EXPECT_FALSE(Zorbin_data::WriteConfigurationFile(locked, "new", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadAll(locked), "old");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"folder.cfg", "locked.cfg"}));
}

TEST_F(ConfigDiskWin32, SavedFileLoadsBack) {
  Zorbin_data::DeviceImage& image = Zorbin_data::Image();
  image.Mode = 3;
  image.Key = 7;
  image.Speed = 2;
  image.ModeOptions[4] = 0x18;
  image.Keys[5] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::string path = Zorbin_data::ConfigFileName(Path("сохранено"));
  EXPECT_EQ(path, Path("сохранено.cfg"));
  ASSERT_TRUE(Zorbin_data::WriteConfigurationFile(path, Zorbin_data::ConfigurationText()));
  const std::string text = ReadAll(path);
  // 4 lines of [Config], 14 of the four mode sections, 9 of [Keys] and 3 for each of the 8 speed
  // sections make 51.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 51) << "51 lines";
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "written as it is, CR LF";
  const Zorbin_data::DeviceImage saved = image;

  Zorbin_data::Image() = {};
  const auto result = Zorbin_data::LoadConfigurationFile(path);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(image.Mode, 3);
  EXPECT_EQ(image.Key, 7);
  EXPECT_EQ(image.Speed, 2);
  EXPECT_EQ(image.ModeOptions[4], 0x18);
  EXPECT_EQ(image.Keys[5], saved.Keys[5]);
}

// Only the last part of the path is searched for an extension, so the point in dir.v2 does not
// count. The extension matches in either case and stays as typed.
TEST_F(ConfigDiskWin32, NamesAreSplitOnBothSeparators) {
  EXPECT_EQ(Zorbin_data::ConfigFileName("C:\\dir.v2\\settings"), "C:\\dir.v2\\settings.cfg");
  EXPECT_EQ(Zorbin_data::ConfigFileName("C:/dir.v2/settings"), "C:/dir.v2/settings.cfg");
  EXPECT_EQ(Zorbin_data::ConfigFileName("C:\\dir\\a.CFG"), "C:\\dir\\a.CFG");
  EXPECT_EQ(Zorbin_data::ConfigFileName("C:a.txt"), "C:a.txt.cfg");
}

TEST_F(ConfigDiskWin32, UnreadableFilesStopTheLoad) {
  Zorbin_data::Image().Mode = 4;
  ASSERT_TRUE(::CreateDirectoryW(Wide(Path("folder.cfg")).c_str(), nullptr));
  for (const std::string name : {"missing.cfg", "folder.cfg"}) {
    const auto result = Zorbin_data::LoadConfigurationFile(Path(name));
    EXPECT_FALSE(result.ok) << name;
    const std::string head = "Не удалось открыть файл \"" + Path(name) + "\": ";
    // The wording after the colon is the system's, so the test fixes only the part before it and
    // asks that something follows.
    EXPECT_EQ(result.error.substr(0, head.size()), head);
    EXPECT_GT(result.error.size(), head.size()) << "with the system's reason";
  }
  EXPECT_EQ(Zorbin_data::Image().Mode, 4);
}

}  // namespace
