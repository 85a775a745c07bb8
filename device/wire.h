// The wire vocabulary of the converter: request builders, reply fields, the
// acceptance test of every reply kind, and the payload codecs that move data
// between replies / write frames and the DeviceImage.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "engine/protocol.h"
#include "image/device_image.h"

namespace Zorbin_data {

// --- Command bytes ---
inline constexpr std::uint8_t CmdIdentify = 0x60;
inline constexpr std::uint8_t CmdWrite = 0x61;
inline constexpr std::uint8_t CmdRead = 0x62;
inline constexpr std::uint8_t CmdDevice = 0x63;
inline constexpr std::uint8_t CmdBootIdentify = 0xF0;
inline constexpr std::uint8_t CmdBootStart = 0xF3;

// --- Reply codes (byte 0) and status bytes (byte 2) ---
inline constexpr std::uint8_t ReplyAck = 0x6A;
inline constexpr std::uint8_t ReplyBootAck = 0xFA;
inline constexpr std::uint8_t StatusStored = 0xA5;
inline constexpr std::uint8_t StatusApplied = 0xA1;
inline constexpr std::uint8_t StatusKey = 0xA0;
inline constexpr std::uint8_t StatusAccepted = 0x00;

// --- Block selectors (CmdRead, and CmdWrite of the stored blocks) ---
inline constexpr std::uint8_t BlockStatus = 0x00;
inline constexpr std::uint8_t BlockVoltage = 0x01;
inline constexpr std::uint8_t BlockReader = 0x02;  // CmdRead 62 02 02 v: key reader on / off
inline constexpr std::uint8_t BlockSavedMode = 0x03;
inline constexpr std::uint8_t BlockKeyIndex = 0x13;
inline constexpr std::uint8_t BlockBaudIndex = 0x23;
inline constexpr std::uint8_t BlockModeOptions = 0x33;
inline constexpr std::uint8_t BlockKeysLow = 0x43;
inline constexpr std::uint8_t BlockKeysHigh = 0x53;
inline constexpr std::uint8_t BlockBaudTable = 0x63;

// --- Setting selectors of CmdWrite (no data, acknowledged StatusApplied) ---
// Rule: option number * 32, + 16 when switched on (or 5 V), + 1.
inline constexpr std::uint8_t OptionPower = 0;
inline constexpr std::uint8_t OptionOutputVoltage = 1;
inline constexpr std::uint8_t OptionTtlLevel = 2;
inline constexpr std::uint8_t OptionLoad = 3;
inline constexpr std::uint8_t OptionPullUp = 4;
constexpr std::uint8_t OptionSelector(std::uint8_t option, bool on) {
  return static_cast<std::uint8_t>(option * 32 + (on ? 16 : 0) + 1);
}
inline constexpr std::uint8_t SetPowerOff = 0x01;
inline constexpr std::uint8_t SetPowerOn = 0x11;
inline constexpr std::uint8_t SetOutput3V = 0x21;
inline constexpr std::uint8_t SetOutput5V = 0x31;
inline constexpr std::uint8_t SetTtl3V = 0x41;
inline constexpr std::uint8_t SetTtl5V = 0x51;
inline constexpr std::uint8_t SetLoadOff = 0x61;
inline constexpr std::uint8_t SetLoadOn = 0x71;
inline constexpr std::uint8_t SetPullUpOff = 0x81;
inline constexpr std::uint8_t SetPullUpOn = 0x91;
static_assert(OptionSelector(OptionPullUp, true) == SetPullUpOn);

// Makes mode 0-5 the active mode.
constexpr std::uint8_t SelectorMode(std::uint8_t mode) { return static_cast<std::uint8_t>(mode * 16); }
inline constexpr std::uint8_t SelectorSendKey = 0xD2;  // 8 bytes of key code follow
inline constexpr std::uint8_t SelectorStopKey = 0xF2;

// --- Arguments of CmdDevice ---
inline constexpr std::uint8_t DeviceRestart = 0x00;
inline constexpr std::uint8_t DeviceEnterBoot = 0xFF;

// --- Reply lengths ---
inline constexpr std::uint32_t IdentifyReplyLength = 43;      // CmdIdentify argument 0
inline constexpr std::uint32_t DeviceIdReplyLength = 7;       // CmdIdentify argument 1
inline constexpr std::uint32_t BootIdentifyReplyLength = 59;  // CmdBootIdentify
inline constexpr std::uint32_t AckReplyLength = 4;            // CmdWrite, CmdDevice, CmdBootStart, reader switch
inline constexpr std::uint32_t KeyCodeReplyLength = 11;       // key code sent by the reader
inline constexpr std::uint32_t kMaxRequestLength = 36;

// The device-type bytes at reply bytes 4 and 5 of both identification replies.
inline constexpr std::uint8_t DeviceTypeLow = 0x02;
inline constexpr std::uint8_t DeviceTypeHigh = 0x18;

// Read timeouts of the link.
inline constexpr std::chrono::milliseconds kNormalTimeout{50};
inline constexpr std::chrono::milliseconds kStoredWriteTimeout{500};

// One request frame: `length` bytes including the last one, which is left
// for the check byte that SendFrame writes. `reply_length` is what to pass
// to ExpectReplyLength.
struct Request {
  std::array<std::uint8_t, kMaxRequestLength> bytes{};
  std::uint32_t length = 0;
  std::uint32_t reply_length = 0;
  std::uint8_t* data() { return bytes.data(); }
};

// --- Builders, one per request kind ---
Request BuildIdentify(std::uint8_t argument);  // 0: identification block; anything else: device ID
Request BuildBootIdentify();
// reply_length 0 (and length 0) for a selector that is not a readable block.
Request BuildRead(std::uint8_t selector);
Request BuildReaderSwitch(bool on);
// CmdWrite with `data` after the selector (at most 33 bytes; more are cut).
Request BuildWrite(std::uint8_t selector, const std::uint8_t* data, std::uint32_t count);
// CmdWrite of any selector except SelectorSendKey, its data taken from `image`.
Request BuildWriteFromImage(std::uint8_t selector, const DeviceImage& image);
Request BuildSendKey(const KeyCode& key);
Request BuildDeviceCommand(std::uint8_t argument);
Request BuildBootStart();

// --- Selector tables ---
// Reply length of CmdRead for a block selector; 0 for anything else.
std::uint32_t ReadReplyLength(std::uint8_t selector);
// The stored-block selectors 0x03..0x63 (500 ms read timeout on write).
bool IsStoredBlock(std::uint8_t selector);
// Status that acknowledges a CmdWrite of `selector`.
std::uint8_t WriteStatus(std::uint8_t selector);

// --- Reply fields ---
// A received reply as the dispatcher hands it over (engine/protocol.h).
using Reply = Protocol::Reply;

// --- Acceptance tests, one per reply kind ---
bool AcceptProbeIdentify(const Reply& r);      // CmdIdentify 0 from a port probe
bool AcceptProbeBootIdentify(const Reply& r);  // CmdBootIdentify from a port probe
// The identification replies read from a connected converter prove
// themselves by their full length: a lone 0x00, which a break or a framing
// glitch leaves behind, has a good check byte too, and would otherwise pass
// for an identification of zeros or for a boot loader. Their bytes 0 and 1
// are the converter's own (a data reply echoes no command byte), so nothing
// is asked of them.
bool AcceptIdentify(const Reply& r, std::uint8_t argument);  // CmdIdentify from StepReadInfo
bool AcceptBootIdentify(const Reply& r);                     // CmdBootIdentify from StepConfirmMode
bool AcceptBlockRead(const Reply& r, std::uint8_t selector);
bool AcceptWrite(const Reply& r, std::uint8_t selector);  // length not examined
bool AcceptReaderModeSwitch(const Reply& r);              // SelectorMode(5) from StepReadKey: length 4 tested
bool AcceptReaderOn(const Reply& r);
bool AcceptReaderOff(const Reply& r);
bool AcceptKeyCode(const Reply& r);
bool AcceptDeviceCommand(const Reply& r);
bool AcceptBootStart(const Reply& r);

// --- Payload decoders ---
void DecodeMainInfo(const Reply& r, InfoBlock& out);  // reply bytes 2..41 unchanged
// From the 56-byte CmdBootIdentify payload (reply bytes 2..57).
void DecodeBootInfo(const std::uint8_t* payload, InfoBlock& out);
void DecodeDeviceId(const Reply& r, std::uint8_t (&id)[4]);
void DecodeKeyCode(const Reply& r, KeyCode& key);  // reply bytes 2..9
// SavedMode from the byte of block 0x03: bits 0-2; 1, 6 and 7 read as 1.
std::uint8_t SavedModeFromByte(std::uint8_t b);
// Writes the fields of block `selector` from its payload; false (nothing
// written) for a selector that is not a readable block.
bool DecodeBlock(std::uint8_t selector, const std::uint8_t* payload, DeviceImage& image);

// --- Encoders ---
// The data bytes of CmdWrite for `selector` from `image` (none for the setting
// selectors). Returns the count written into `out` (room for 32 bytes).
std::uint32_t EncodeWriteData(std::uint8_t selector, const DeviceImage& image, std::uint8_t* out);

}  // namespace Zorbin_data
