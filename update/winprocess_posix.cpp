// The updater process on POSIX (being built).
#include "update/winprocess.h"

namespace Winprocess {
namespace {
std::string g_path;
}
void SetUpdaterPath(const std::string& path) { g_path = path; }
std::string UpdaterPath() { return g_path; }
bool IsUpdaterFile(const std::string&) { return false; }
bool StartUpdaterProcess(const std::string&) { return false; }
void WaitUpdaterProcess() {}
void CloseUpdaterHandles() {}
int LastStartError() { return 0; }
void ResetUpdaterForTest() { g_path.clear(); }
}  // namespace Winprocess
