// Deadlines and path splitting for the platform back ends.
#include "base/platform_common.h"

#include <climits>

namespace Platform {

// The comparison runs in long long, before the narrowing cast: 4294967296 ms comes back as
// 4294967295, where a plain cast would wrap to 0.
std::uint32_t MsCount(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms <= 0) return 0;
  return ms > static_cast<long long>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(ms);
}

Deadline::Deadline(std::chrono::milliseconds from_now) : at_(std::chrono::steady_clock::now() + from_now) {}

// Rounding up a positive remainder gives at least 1 (0.2 ms left returns 1), so 0 is returned only
// at or after the deadline, as with Passed(). A wait cut at INT_MAX can end early, so callers have
// to ask again.
int Deadline::LeftMs() const {
  const auto left = at_ - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool Deadline::Passed() const { return std::chrono::steady_clock::now() >= at_; }

// Folder plus name gives back the path: "/dev/ttyS0" splits into "/dev/" and "ttyS0". A path
// ending in a separator has an empty name.
PathParts SplitPath(std::string_view path, std::string_view separators) {
  const std::size_t last = path.find_last_of(separators);
  if (last == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(path.substr(0, last + 1)), std::string(path.substr(last + 1))};
}

bool HasExtension(std::string_view path, std::string_view extension) {
  // The folder is cut off first, so that the point in "a.cfg/b" does not count.
  const std::size_t last = path.find_last_of(kWin32Separators);
  const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view tail = name.substr(dot);
  if (tail.size() != extension.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char a = tail[i];
    char b = extension[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace Platform
