// CRC-8/MAXIM against the check value and complete frames of the protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/crc8.h"

namespace {

struct Vector {
  std::vector<std::uint8_t> bytes;
  std::uint8_t crc;
};

TEST(Crc8Test, KnownVectors) {
  const std::string digits = "123456789";
  const std::vector<Vector> table = {
      {{digits.begin(), digits.end()}, 0xA1},
      {{0x60, 0x01, 0x00}, 0x61},
      {{0x60, 0x01, 0x01}, 0x3F},
      {{0xF0, 0x00}, 0x99},
      {{0x62, 0x01, 0x00}, 0x2E},
      {{0xF3, 0x00}, 0xCC},
      {{}, 0x00},
  };
  for (const Vector& v : table) {
    // The length is cast to eight bits, so a vector added to the table must stay within 255 bytes:
    // 256 would wrap to a length of 0. The last row passes length 0 and expects a CRC of 0x00.
    EXPECT_EQ(Crc8::Crc8(v.bytes.data(), static_cast<std::uint8_t>(v.bytes.size())), v.crc)
        << "vector of " << v.bytes.size() << " bytes";
  }
}

}  // namespace
