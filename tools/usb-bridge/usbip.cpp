/*
 * Turns a received byte stream into USB/IP commands and builds the replies to them. TakeCommand
 * works on a buffer that the caller keeps filling, and cuts one command off its front per call
 * once the header and any OUT data have arrived. The resulting Command then goes to RetSubmit or
 * RetUnlink, which echo its identifying fields through Header. Nothing is remembered between calls
 * except what is left in that buffer.
 */
#include "tools/usb-bridge/usbip.h"

#include <cstring>

namespace usbbridge {
namespace {

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Most significant byte first: 0x00000103 goes out as 00 00 01 03.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Fills only the first 20 of the 48 bytes; the callers add their own fields and then pad.
std::vector<std::uint8_t> Header(std::uint32_t command, const Command& c) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize);
  Put32(out, command);
  Put32(out, c.seqnum);
  Put32(out, c.devid);
  Put32(out, c.direction);
  Put32(out, c.ep);
  return out;
}

}  // namespace

std::optional<Command> TakeCommand(std::vector<std::uint8_t>& buffer, std::string& error) {
  if (buffer.size() < kHeaderSize) return std::nullopt;
  const std::uint8_t* p = buffer.data();
  Command c;
  c.command = Get32(p);
  c.seqnum = Get32(p + 4);
  c.devid = Get32(p + 8);
  c.direction = Get32(p + 12);
  c.ep = Get32(p + 16);
  std::size_t total = kHeaderSize;
  if (c.command == kCmdSubmit) {
    c.flags = Get32(p + 20);
    c.length = Get32(p + 24);
    c.start_frame = Get32(p + 28);
    c.packets = Get32(p + 32);
    c.interval = Get32(p + 36);
    c.setup.type = p[40];
    c.setup.request = p[41];
    // The setup packet keeps USB's little-endian order inside the big-endian header: bytes 00 01
    // give 0x0100.
    c.setup.value = static_cast<std::uint16_t>(p[42] | p[43] << 8);
    c.setup.index = static_cast<std::uint16_t>(p[44] | p[45] << 8);
    c.setup.length = static_cast<std::uint16_t>(p[46] | p[47] << 8);
    if (c.direction != kDirIn && c.direction != kDirOut) {
      error = "CMD_SUBMIT with direction " + std::to_string(c.direction);
      return std::nullopt;
    }
    // No endpoint of ours is isochronous, so nothing but OUT data follows.
    if (c.length > (1u << 20)) {
      error = "CMD_SUBMIT of " + std::to_string(c.length) + " bytes";
      return std::nullopt;
    }
    // An IN command only names the size it wants: with length 64, IN takes 48 bytes from the
    // buffer and OUT takes 112.
    if (c.direction == kDirOut) total += c.length;
  } else if (c.command == kCmdUnlink) {
    c.unlink_seqnum = Get32(p + 20);
  } else {
    error = "unknown USB/IP command " + std::to_string(c.command);
    return std::nullopt;
  }
  // Nothing has been consumed and `error` is untouched, so the caller can add bytes and call
  // again; the header is then parsed afresh.
  if (buffer.size() < total) return std::nullopt;
  c.data.assign(buffer.begin() + static_cast<std::ptrdiff_t>(kHeaderSize),
                buffer.begin() + static_cast<std::ptrdiff_t>(total));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total));
  return c;
}

std::vector<std::uint8_t> RetSubmit(const Command& c, std::int32_t status, const std::vector<std::uint8_t>& in_data,
                                    std::uint32_t actual_out) {
  std::vector<std::uint8_t> out = Header(kRetSubmit, c);
  const bool in = c.direction == kDirIn;
  Put32(out, static_cast<std::uint32_t>(status));
  Put32(out, in ? static_cast<std::uint32_t>(in_data.size()) : actual_out);
  Put32(out, c.start_frame);
  Put32(out, c.packets);  // as it came: 0 (or -1) for anything not isochronous
  Put32(out, 0);          // error_count
  // The fields end at byte 40. Padding has to come before the IN data, or the resize would cut
  // that data off.
  out.resize(kHeaderSize, 0);
  if (in) out.insert(out.end(), in_data.begin(), in_data.end());
  return out;
}

std::vector<std::uint8_t> RetUnlink(const Command& c, std::int32_t status) {
  std::vector<std::uint8_t> out = Header(kRetUnlink, c);
  Put32(out, static_cast<std::uint32_t>(status));
  out.resize(kHeaderSize, 0);
  return out;
}

}  // namespace usbbridge
