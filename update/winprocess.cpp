// The updater process, portable part: the chosen updater path, the last
// start and check errors, and the release of what a start holds. The
// platform process code (winprocess_posix.cpp, winprocess_win32.cpp) starts,
// checks and waits.
#include <mutex>
#include <string>

#include "update/winprocess.h"
#include "update/winprocess_state.h"

namespace Winprocess {
namespace {

std::mutex g_mutex;
std::string g_path;
std::string g_port;
int g_last_error = 0;
int g_check_error = 0;
UpdaterEnd g_end;

}  // namespace

std::mutex& StateMutex() { return g_mutex; }

void SetLastStartErrorLocked(int error) {
  g_last_error = error;
  g_end = {};
}

void SetUpdaterEndLocked(const UpdaterEnd& end) { g_end = end; }

UpdaterEnd LastUpdaterEnd() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_end;
}

void SetLastCheckError(int error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_check_error = error;
}

void SetUpdaterPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_path = path;
}

void SetUpdaterPort(const std::string& port) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_port = port;
}

std::string UpdaterPortLocked() { return g_port; }

std::string UpdaterPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_path;
}

int LastCheckError() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_check_error;
}

bool IsUpdaterFile(const std::string& path) { return CheckUpdaterFile(path) == UpdaterFileCheck::Ok; }

void CloseUpdaterHandles() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ReleaseProcessLocked();
}

int LastStartError() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_last_error;
}

void ResetUpdaterForTest() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ReleaseProcessLocked();
  g_path.clear();
  g_port.clear();
  g_last_error = 0;
  g_end = {};
}

}  // namespace Winprocess
