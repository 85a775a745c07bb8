// The DeviceImage: the one in-memory copy of everything read from the
// converter or about to be written to it. Zero at start, never freed.
// Shared without a lock by the WakeEvent hand-over: the window thread writes
// it only while the engine is idle, the exchange thread only during a script.
#pragma once

#include <array>
#include <cstdint>

namespace Zorbin_data {

// Identification data as the firmware sends it (40 bytes, little-endian).
struct InfoBlock {
  std::uint8_t bytes[40];
};
static_assert(sizeof(InfoBlock) == 40);

// Offsets inside an InfoBlock.
namespace InfoOffset {
inline constexpr int BootVersion = 0;       // 16 bits: high major, low minor
inline constexpr int DeviceTypeCode = 2;    // 16 bits, 0x1802
inline constexpr int HardwareDate = 6;      // 16 bits: high month, low year-2000 (hex digits)
inline constexpr int DeviceId = 8;          // 4 bytes, used from BootInfo only
inline constexpr int FirmwareVersion = 12;  // 16 bits
inline constexpr int Revision = 16;         // 8 bits
inline constexpr int Variant = 17;          // 8 bits
inline constexpr int FirmwareDate = 18;     // 16 bits
inline constexpr int Name = 20;             // 10 units of 16 bits
inline constexpr int NameUnits = 10;
}  // namespace InfoOffset

// One baud-rate table entry as it stands on the wire.
struct SpeedEntry {
  std::uint8_t bytes[4];  // 0-1 Koef (little-endian), 2-3 Baud = rate / 100 (little-endian)
};

using KeyCode = std::array<std::uint8_t, 8>;  // byte 0 travels first, is the last two text digits

inline constexpr int kModeCount = 6;
inline constexpr int kKeyCount = 8;
inline constexpr int kSpeedCount = 8;

struct DeviceImage {
  InfoBlock MainInfo;
  std::uint16_t MainInfoTerminator;  // always 0: ends a name of ten units
  std::uint8_t Mode;
  std::uint8_t Key;
  std::uint8_t Speed;
  std::uint8_t ActiveOptions;
  std::uint8_t ModeOptions[kModeCount];
  std::uint8_t SavedMode;
  std::uint8_t OutputVoltage;  // tenths of a volt
  KeyCode Keys[kKeyCount];
  KeyCode ReaderKey;
  SpeedEntry Speeds[kSpeedCount];
  std::uint8_t DeviceId[4];
  std::uint8_t BootFlag;
  InfoBlock BootInfo;
};

// The current record: the program's own, or the one a ScopedImage has put
// in its place.
DeviceImage& Image();

// A fresh image (every field zero, as at program start) that is the current
// one for the lifetime of this object; the one before comes back after it.
// Swapped only while no script runs, like every other write to the image
// from the window's side.
class ScopedImage {
 public:
  ScopedImage();
  ~ScopedImage();
  ScopedImage(const ScopedImage&) = delete;
  ScopedImage& operator=(const ScopedImage&) = delete;

 private:
  DeviceImage image_{};
  DeviceImage* previous_;
};

// Option bits of a ModeOptions byte.
namespace ModeBit {
inline constexpr std::uint8_t PU485 = 1u << 3;
inline constexpr std::uint8_t LD120 = 1u << 4;
inline constexpr std::uint8_t U_TTL = 1u << 5;
inline constexpr std::uint8_t U_Pwr = 1u << 6;
inline constexpr std::uint8_t OnPwr = 1u << 7;
}  // namespace ModeBit

// The same options at their places in ActiveOptions.
namespace ActiveBit {
inline constexpr std::uint8_t OnPwr = 1u << 0;
inline constexpr std::uint8_t U_TTL = 1u << 2;
inline constexpr std::uint8_t U_Pwr = 1u << 3;
inline constexpr std::uint8_t LD120 = 1u << 6;
inline constexpr std::uint8_t PU485 = 1u << 7;
}  // namespace ActiveBit

}  // namespace Zorbin_data
