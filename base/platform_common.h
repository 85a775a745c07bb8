// What the platform back ends share, written once in portable C++: durations
// in the OS's units, the time left until a deadline, and the splitting of a path into folder and name.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

// A duration as the whole milliseconds an OS call takes: negative ones as 0,
// longer ones as the longest an unsigned 32-bit count holds.
std::uint32_t MsCount(std::chrono::milliseconds duration);

// A point in time some milliseconds from now, on the steady clock.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds from_now);
  static Deadline InMs(long long ms) { return Deadline(std::chrono::milliseconds(ms)); }

  // Whole milliseconds left, rounded up, so that a wait for that long never
  // wakes before the deadline; 0 once it has passed. At most INT_MAX, which
  // fits both poll() and a Win32 wait.
  int LeftMs() const;
  bool Passed() const;

 private:
  std::chrono::steady_clock::time_point at_;
};

// The separators of a path on each platform. Windows also accepts '/', and a
// drive prefix ("C:name") ends where the name begins.
inline constexpr std::string_view kPosixSeparators = "/";
inline constexpr std::string_view kWin32Separators = "\\/:";

struct PathParts {
  std::string folder;  // up to and including the last separator; "" when none
  std::string name;    // the last component
};
PathParts SplitPath(std::string_view path, std::string_view separators);

// Whether the last component of `path` ends in `extension` (".cfg"), taken
// from its last point on and compared without regard to ASCII letter case.
// Splits on both platforms' separators everywhere: an extension such as
// ".cfg" holds no separator, so on POSIX a backslash inside a name gives the
// same answer either way.
bool HasExtension(std::string_view path, std::string_view extension);

}  // namespace Platform
