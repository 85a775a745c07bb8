// CRC-8/MAXIM (the Dallas 1-Wire CRC) that ends every frame in both directions.
#pragma once

#include <cstdint>

namespace Crc8 {

// Over `count` bytes (a byte count: at most 255, as on the wire).
std::uint8_t Crc8(const std::uint8_t* bytes, std::uint8_t count);

}  // namespace Crc8
