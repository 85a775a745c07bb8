// The USB/IP messages between vhci_hcd and a device: 48-byte headers in
// network byte order, CMD_SUBMIT/RET_SUBMIT and CMD_UNLINK/RET_UNLINK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace usbbridge {

inline constexpr std::uint32_t kCmdSubmit = 1;
inline constexpr std::uint32_t kCmdUnlink = 2;
inline constexpr std::uint32_t kRetSubmit = 3;
inline constexpr std::uint32_t kRetUnlink = 4;
inline constexpr std::size_t kHeaderSize = 48;
inline constexpr std::uint32_t kDirOut = 0;
inline constexpr std::uint32_t kDirIn = 1;

// Linux errno values as vhci_hcd reads them back into urb->status.
inline constexpr std::int32_t kStatusStall = -32;      // -EPIPE
inline constexpr std::int32_t kStatusUnlinked = -104;  // -ECONNRESET

struct Setup {
  std::uint8_t type = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  bool In() const { return (type & 0x80) != 0; }
};

// One command from the host, with the OUT data that came with it.
struct Command {
  std::uint32_t command = 0;
  std::uint32_t seqnum = 0;
  std::uint32_t devid = 0;
  std::uint32_t direction = 0;
  std::uint32_t ep = 0;
  // CMD_SUBMIT
  std::uint32_t flags = 0;
  std::uint32_t length = 0;
  std::uint32_t start_frame = 0;
  std::uint32_t packets = 0;
  std::uint32_t interval = 0;
  Setup setup;
  std::vector<std::uint8_t> data;
  // CMD_UNLINK
  std::uint32_t unlink_seqnum = 0;
};

// Splits the next whole command off the front of `buffer`; nothing when it
// is not complete yet; `error` set (and nothing) when the stream is not
// USB/IP from a host.
std::optional<Command> TakeCommand(std::vector<std::uint8_t>& buffer, std::string& error);

std::vector<std::uint8_t> RetSubmit(const Command& c, std::int32_t status, const std::vector<std::uint8_t>& in_data,
                                    std::uint32_t actual_out);
std::vector<std::uint8_t> RetUnlink(const Command& c, std::int32_t status);

}  // namespace usbbridge
