// A pseudo-terminal pair for link tests: the port side is opened by the code
// under test through its path; the test plays the device on the master side.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& PortPath() const { return port_path_; }
  int DeviceFd() const { return master_; }

  // Writes bytes from the device side.
  void DeviceWrite(const std::vector<std::uint8_t>& bytes);
  // Reads what the port side sent, waiting up to `timeout` for `count` bytes.
  std::vector<std::uint8_t> DeviceRead(std::size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  // Closes the device side: the port sees the converter unplugged.
  void Unplug();

 private:
  int master_ = -1;
  int slave_keepalive_ = -1;
  std::string port_path_;
};

}  // namespace testsupport
