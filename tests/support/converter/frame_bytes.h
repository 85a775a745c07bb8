// Frames as the tests write and compare them: a body with its check byte
// appended, and bytes as upper-case hex text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The frame with its CRC-8 appended.
std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> bytes);
// "60 01 00 61": upper-case hex bytes separated by blanks.
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

}  // namespace testsupport
