// The link table: one record per serial connection, and the frame transfer on
// the active link (the one the script entry under the cursor names).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "link/comport.h"

namespace Threadhandler {

// Every reply is read into one buffer of this size; its type carries the
// bound, so a read can never be longer than the buffer it lands in.
inline constexpr std::uint32_t kReplyBufferSize = 256;
using ReplyBytes = std::array<std::uint8_t, kReplyBufferSize>;

struct setting_comport_t {
  std::uint8_t crc_on = 1;
  std::uint8_t crc_ok = 0;
  std::uint8_t read_ok = 0;
  std::uint8_t auto_timeout = 0;
  std::uint8_t is_open = 0;
  ReplyBytes* buffer = nullptr;  // the dispatcher's reply buffer, handed over at engine start
  std::uint8_t bridge = 0;
  std::uint8_t line_active = 0;  // the control-line level last asked for (kept after the close)
  std::uint8_t stale_input = 0;  // 1 after a reply that came broken or late: its bytes may still be arriving
  std::uint8_t request_out = 0;  // 1 from a request's send to the receive of its reply
  // Requests whose wait ended without their reply: the converter may still
  // answer each of them, in order, ahead of the replies to later requests.
  std::uint32_t owed_replies = 0;
  std::uint32_t owed_window_ms = 0;  // the longest read timeout among the exchanges since the first owed reply
  std::uint8_t settle = 0;           // 1 after a good reply taken while replies were owed
  // 1 once the open port hung up (a pulled cable): nothing more is sent,
  // read or driven on it, and the close only lets the handle go.
  std::uint8_t hung_up = 0;
  std::uint32_t expected_len = 0;
  std::uint32_t received_len = 0;
  std::uint32_t timeout_ms = 50;
  std::uint32_t baud = 19200;
  std::string port_name;
};

struct comport_t {
  setting_comport_t settings;
  Comport::ComHandle handle = Comport::kNoHandle;
};

// Which link the current script step uses (the script's LinkAtCursor).
using LinkSelector = std::uint8_t (*)();

// One engine's links. The free functions below act on the installed table:
// the running engine's own, the one CreateLinkTable made for a link used
// without an engine, or one a ScopedLinkTable put in place. A table changes
// hands only while no exchange runs (engine start and stop, test set-up).
struct LinkTable {
  explicit LinkTable(std::size_t count) : links(count) {}
  std::vector<comport_t> links;
  LinkSelector selector = nullptr;
  comport_t standin;  // answers for an index outside the table; never opened
};
// `table` (or none) is the one the free functions act on from now on.
void InstallLinkTable(LinkTable* table);

// Puts a fresh table of `count` links in place of the installed one for its
// lifetime, and the earlier one back after.
class ScopedLinkTable {
 public:
  explicit ScopedLinkTable(std::size_t count);
  ~ScopedLinkTable();
  ScopedLinkTable(const ScopedLinkTable&) = delete;
  ScopedLinkTable& operator=(const ScopedLinkTable&) = delete;

  LinkTable& table() { return table_; }

 private:
  LinkTable table_;
  LinkTable* previous_;
};

// A table of `links` records for a link used without an engine, installed;
// DestroyLinkTable frees it and leaves no table installed.
bool CreateLinkTable(std::size_t links);
void DestroyLinkTable();
void AttachReplyBuffer(ReplyBytes& buffer);
// The record of the active link. With no table, or an index outside it, a
// closed stand-in record, so that nothing ever touches foreign memory.
comport_t& ActiveLink();
// Set the bridge kind first: the open holds the lines that carry nothing idle.
bool OpenLink(const std::string& port_name);
void CloseLink();
bool SetLinkTimeout(std::chrono::milliseconds timeout);
void ExpectReplyLength(std::uint32_t count);  // at most the reply buffer's size
void SetBridgeKind(std::uint8_t kind);
// Whatever is waiting in the receive queue, or arrives until the line falls
// quiet, is thrown away before the next request goes out.
void PurgeLinkInput();
bool SetControlLine(bool active);
// Writes the CRC-8 of the first length-1 bytes into the last one, then the frame.
bool SendFrame(std::uint8_t* frame, std::uint32_t length);
void ReceiveFrame();
// Whether the active link's open port has hung up: its device has gone.
bool LinkHungUp();
// Waits `ms` on the exchange thread; with the active link's port held, the
// wait ends early when that port hangs up (see LinkHungUp). False only when
// the engine stops.
bool PauseLink(unsigned ms);

// Sets the selector of the installed table.
void SetLinkSelector(LinkSelector selector);

}  // namespace Threadhandler
