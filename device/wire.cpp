// Frame builders, acceptance tests and payload codecs of the converter's
// request/reply protocol.
#include "device/wire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/frame_trace.h"

namespace Zorbin_data {
namespace {

// Requests are built here, replies are tested and their payloads are moved to and from the
// DeviceImage. A builder returns a Request whose reply_length goes to the link before sending; the
// reply then passes its Accept test and only after that its decoder, because the decoders check no
// length themselves. A frame is command, count, body and check byte, so BuildRead(BlockStatus)
// gives 62 01 00 plus one free byte. The selector tables serve both directions: the length that
// BuildRead expects is the one AcceptBlockRead demands. No state is kept between calls.
Request Frame(std::uint8_t command, std::initializer_list<std::uint8_t> body, std::uint32_t reply_length) {
  Request r;
  r.bytes[0] = command;
  r.bytes[1] = static_cast<std::uint8_t>(body.size());
  std::copy(body.begin(), body.end(), r.bytes.begin() + 2);
  // Three bytes surround the body: command, count and the check byte. The last stays zero here,
  // since SendFrame fills it in. An empty body therefore still makes a frame of length 3.
  r.length = static_cast<std::uint32_t>(body.size()) + 3;
  r.reply_length = reply_length;
  return r;
}

std::string HexByte(std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

// The trace tells why a reply that arrived whole and good was refused; a
// bad check byte or a wrong length the link has already told.
void TraceRefusal(const std::string& why) {
  if (FrameTrace::Active()) FrameTrace::Rejected(why);
}

// The callers test check byte and length first, so bytes 4 and 5 have really arrived when they are
// read here, and only a whole reply of another device type is traced.
bool HasDeviceType(const Reply& r) {
  const bool typed = r.Byte(4) == DeviceTypeLow && r.Byte(5) == DeviceTypeHigh;
  if (!typed && r.crc_ok)
    TraceRefusal("bytes 4-5 are " + HexByte(r.Byte(4)) + " " + HexByte(r.Byte(5)) + ", not the device type 0x02 0x18");
  return typed;
}

// The length of an acknowledgement is free, but its status byte must have
// arrived: a two-byte fragment whose second byte happens to be the check byte
// of the first would otherwise read its "status" from the zeroed buffer and
// pass as success.
bool IsAck(const Reply& r, std::uint8_t code, std::uint8_t status) {
  if (!r.crc_ok || r.received < AckReplyLength) return false;
  // The code is compared before the status, so the trace names the first field that differs: a
  // reply of another kind is reported by its code, not by a status byte that means nothing there.
  if (r.Code() != code) {
    TraceRefusal("reply code " + HexByte(r.Code()) + ", " + HexByte(code) + " awaited");
    return false;
  }
  if (r.Status() != status) {
    TraceRefusal("status " + HexByte(r.Status()) + ", " + HexByte(status) + " awaited");
    return false;
  }
  return true;
}

}  // namespace

// Any argument except 0 is sent as 0x01. AcceptIdentify splits on the same test, so passing it the
// same argument always picks the matching length, 43 or 7.
Request BuildIdentify(std::uint8_t argument) {
  return argument == 0 ? Frame(CmdIdentify, {0x00}, IdentifyReplyLength)
                       : Frame(CmdIdentify, {0x01}, DeviceIdReplyLength);
}

Request BuildBootIdentify() { return Frame(CmdBootIdentify, {}, BootIdentifyReplyLength); }

Request BuildRead(std::uint8_t selector) {
  const std::uint32_t reply = ReadReplyLength(selector);
  // A selector without a reply length yields an empty request, so the caller must look at length
  // before sending. BlockReader ends here too; its frame comes from BuildReaderSwitch, which adds
  // the on/off byte.
  if (reply == 0) return Request{};
  return Frame(CmdRead, {selector}, reply);
}

Request BuildReaderSwitch(bool on) {
  return Frame(CmdRead, {BlockReader, static_cast<std::uint8_t>(on ? 1 : 0)}, AckReplyLength);
}

Request BuildWrite(std::uint8_t selector, const std::uint8_t* data, std::uint32_t count) {
  // Command, count, selector and check byte take 4 of the 36 bytes, leaving 32 for data. A full
  // key block thus has a count byte of 33, which includes the selector, and a length of 36.
  count = std::min<std::uint32_t>(count, kMaxRequestLength - 4);
  Request r;
  r.bytes[0] = CmdWrite;
  r.bytes[1] = static_cast<std::uint8_t>(count + 1);
  r.bytes[2] = selector;
  // With count 0 the data pointer is not touched, so it may be null.
  if (count) std::memcpy(r.bytes.data() + 3, data, count);
  r.length = count + 4;
  r.reply_length = AckReplyLength;
  return r;
}

// Only the first `count` bytes of the buffer are set and copied. A selector that has no data in
// the image, BlockSavedMode among them, goes out alone, as in 61 01 03.
Request BuildWriteFromImage(std::uint8_t selector, const DeviceImage& image) {
  std::uint8_t data[32];
  const std::uint32_t count = EncodeWriteData(selector, image, data);
  return BuildWrite(selector, data, count);
}

Request BuildSendKey(const KeyCode& key) { return BuildWrite(SelectorSendKey, key.data(), 8); }

Request BuildDeviceCommand(std::uint8_t argument) { return Frame(CmdDevice, {argument}, AckReplyLength); }

Request BuildBootStart() { return Frame(CmdBootStart, {}, AckReplyLength); }

// Each length is the payload plus 3: 32 bytes of keys make 35, a single index byte makes 4.
// Changing one alters both what BuildRead expects and what AcceptBlockRead lets through.
std::uint32_t ReadReplyLength(std::uint8_t selector) {
  switch (selector) {
    case BlockStatus:
      return 11;
    case BlockVoltage:
    case BlockSavedMode:
    case BlockKeyIndex:
    case BlockBaudIndex:
      return 4;
    case BlockModeOptions:
      return 9;
    case BlockKeysLow:
    case BlockKeysHigh:
    case BlockBaudTable:
      return 35;
    default:
      return 0;
  }
}

bool IsStoredBlock(std::uint8_t selector) {
  switch (selector) {
    case BlockSavedMode:
    case BlockKeyIndex:
    case BlockBaudIndex:
    case BlockModeOptions:
    case BlockKeysLow:
    case BlockKeysHigh:
    case BlockBaudTable:
      return true;
    default:
      return false;
  }
}

// AcceptWrite compares the reply with this value, so a new selector must fall into the right
// group: without an entry it is awaited with StatusApplied and any other status is refused.
std::uint8_t WriteStatus(std::uint8_t selector) {
  if (IsStoredBlock(selector)) return StatusStored;
  if (selector == SelectorSendKey || selector == SelectorStopKey) return StatusKey;
  return StatusApplied;
}

bool AcceptProbeIdentify(const Reply& r) { return r.crc_ok && r.received == IdentifyReplyLength && HasDeviceType(r); }
bool AcceptProbeBootIdentify(const Reply& r) {
  return r.crc_ok && r.received == BootIdentifyReplyLength && HasDeviceType(r);
}
bool AcceptIdentify(const Reply& r, std::uint8_t argument) {
  const std::uint32_t length = argument == 0 ? IdentifyReplyLength : DeviceIdReplyLength;
  return r.crc_ok && r.received == length;
}
bool AcceptBootIdentify(const Reply& r) { return r.crc_ok && r.received == BootIdentifyReplyLength; }
bool AcceptBlockRead(const Reply& r, std::uint8_t selector) {
  const std::uint32_t length = ReadReplyLength(selector);
  // The test against 0 matters for a selector that is not readable: without it, a received length
  // of 0 would equal the table's 0.
  return r.crc_ok && length != 0 && r.received == length;
}
bool AcceptWrite(const Reply& r, std::uint8_t selector) { return IsAck(r, ReplyAck, WriteStatus(selector)); }
bool AcceptReaderModeSwitch(const Reply& r) {
  return r.received == AckReplyLength && IsAck(r, ReplyAck, StatusApplied);
}
bool AcceptReaderOn(const Reply& r) { return r.received == AckReplyLength && IsAck(r, ReplyAck, StatusKey); }
// Code and status are not examined here, unlike in AcceptReaderOn: any four-byte reply with a good
// check byte will do.
bool AcceptReaderOff(const Reply& r) { return r.crc_ok && r.received == AckReplyLength; }
bool AcceptKeyCode(const Reply& r) { return r.crc_ok && r.received == KeyCodeReplyLength; }
bool AcceptDeviceCommand(const Reply& r) { return IsAck(r, ReplyAck, StatusAccepted); }
bool AcceptBootStart(const Reply& r) { return IsAck(r, ReplyBootAck, StatusAccepted); }

void DecodeMainInfo(const Reply& r, InfoBlock& out) { std::memcpy(out.bytes, r.Payload(), sizeof out.bytes); }

// Rearranges the boot loader's payload into the layout DecodeMainInfo fills: 8 bytes as they are,
// then every second byte from 16 to 22, then the last 28. That makes 8 + 4 + 28 = 40 bytes, and
// the final copy ends exactly at payload byte 56.
void DecodeBootInfo(const std::uint8_t* p, InfoBlock& out) {
  std::memcpy(out.bytes, p, 8);
  out.bytes[8] = p[16];
  out.bytes[9] = p[18];
  out.bytes[10] = p[20];
  out.bytes[11] = p[22];
  std::memcpy(out.bytes + 12, p + 28, 28);
}

void DecodeDeviceId(const Reply& r, std::uint8_t (&id)[4]) { std::memcpy(id, r.Payload(), 4); }

void DecodeKeyCode(const Reply& r, KeyCode& key) { std::memcpy(key.data(), r.Payload(), 8); }

// The upper five bits are ignored. 0x0A gives mode 2, while 0x0E leaves 6 after the mask and so
// becomes 1.
std::uint8_t SavedModeFromByte(std::uint8_t b) {
  const std::uint8_t mode = b & 0x07;
  return mode == 6 || mode == 7 ? 1 : mode;
}

// Reads as many payload bytes as the selector implies, so the reply must have passed
// AcceptBlockRead for the same selector.
bool DecodeBlock(std::uint8_t selector, const std::uint8_t* p, DeviceImage& image) {
  switch (selector) {
    case BlockStatus:
      image.Mode = p[0];
      // Key and Speed are also written by BlockKeyIndex and BlockBaudIndex, so whichever of these
      // blocks is decoded last decides their value.
      image.Key = p[1];
      image.Speed = p[2];
      image.ActiveOptions = p[3];
      return true;
    case BlockVoltage:
      image.OutputVoltage = p[0];
      return true;
    case BlockSavedMode:
      image.SavedMode = SavedModeFromByte(p[0]);
      return true;
    case BlockKeyIndex:
      image.Key = p[0];
      return true;
    case BlockBaudIndex:
      image.Speed = p[0];
      return true;
    case BlockModeOptions:
      std::memcpy(image.ModeOptions, p, kModeCount);
      return true;
    case BlockKeysLow:
      for (int k = 0; k < 4; ++k) std::memcpy(image.Keys[k].data(), p + 8 * k, 8);
      return true;
    case BlockKeysHigh:
      // The second block carries keys 4 to 7: its payload bytes 8 to 15 go to Keys[5].
      for (int k = 0; k < 4; ++k) std::memcpy(image.Keys[4 + k].data(), p + 8 * k, 8);
      return true;
    case BlockBaudTable:
      for (int k = 0; k < kSpeedCount; ++k) std::memcpy(image.Speeds[k].bytes, p + 4 * k, 4);
      return true;
    default:
      return false;
  }
}

// Mirrors DecodeBlock for the blocks it handles, with the same offsets; a layout change must be
// made in both. SelectorSendKey returns 0 here because its key comes from BuildSendKey.
std::uint32_t EncodeWriteData(std::uint8_t selector, const DeviceImage& image, std::uint8_t* out) {
  switch (selector) {
    case BlockKeyIndex:
      out[0] = image.Key;
      return 1;
    case BlockBaudIndex:
      out[0] = image.Speed;
      return 1;
    case BlockModeOptions:
      std::memcpy(out, image.ModeOptions, kModeCount);
      return kModeCount;
    case BlockKeysLow:
      for (int k = 0; k < 4; ++k) std::memcpy(out + 8 * k, image.Keys[k].data(), 8);
      return 32;
    case BlockKeysHigh:
      for (int k = 0; k < 4; ++k) std::memcpy(out + 8 * k, image.Keys[4 + k].data(), 8);
      return 32;
    case BlockBaudTable:
      for (int k = 0; k < kSpeedCount; ++k) std::memcpy(out + 4 * k, image.Speeds[k].bytes, 4);
      return 32;
    default:
      return 0;
  }
}

}  // namespace Zorbin_data
