// A client of the virtual converter's control socket. Lines sent on one
// connection run in order inside the simulator's worker, and a `wait-log N`
// holds back the lines after it until the Nth frame has been logged: that
// is how a test arms a fault between two exchanges without racing the
// exchange thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class SimControl {
 public:
  explicit SimControl(const std::string& socket_path);
  ~SimControl();
  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends the lines in one write, each ended by a newline.
  bool Send(const std::vector<std::string>& lines);
  // The next `count` answer lines; fewer when `bound` passes first.
  std::vector<std::string> Read(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5));
  // One command and its answer ("" when none came within the bound).
  std::string Call(const std::string& line, std::chrono::milliseconds bound = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace testsupport
