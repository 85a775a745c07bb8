// The frames the tool wrote to each port, as the serial back end saw them
// leave: what a test waits for its converter to have taken before it holds
// the converter's frame log against what it expects.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace testsupport {

class WrittenFrames {
 public:
  // Counts from now on, while it lives (one at a time, and while no port is
  // open). Where the back end cannot be observed, nothing is counted.
  WrittenFrames();
  ~WrittenFrames();
  WrittenFrames(const WrittenFrames&) = delete;
  WrittenFrames& operator=(const WrittenFrames&) = delete;

  // How many frames went to the port opened as `path`.
  std::size_t To(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
