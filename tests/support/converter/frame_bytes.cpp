// Check bytes and hex text of the frames the tests build and compare.
#include "support/converter/frame_bytes.h"

#include <cstdio>

#include "link/crc8.h"

namespace testsupport {

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> bytes) {
  const std::uint8_t crc = Crc8::Crc8(bytes.data(), static_cast<std::uint8_t>(bytes.size()));
  bytes.push_back(crc);
  return bytes;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

}  // namespace testsupport
