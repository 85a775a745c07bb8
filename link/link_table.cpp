// The link table and frame transfer. Used by the exchange thread only, except
// at engine start and stop when that thread is not running.
#include "link/link_table.h"

#include <memory>
#include <new>
#include <string_view>

#include "base/platform_common.h"
#include "link/bridge_latch.h"
#include "link/crc8.h"
#include "link/frame_trace.h"
#include "link/interrupt.h"

namespace Threadhandler {
namespace {

LinkTable* g_installed = nullptr;
std::unique_ptr<LinkTable> g_created;  // CreateLinkTable's

// CP210x GPIO pin 3, the converter's control line.
constexpr std::uint16_t kLatchPin3 = 0x0008;

// A broken reply's tail is over when the line has been quiet for longer than
// a USB bridge may hold received bytes back. A bridge hands over what it has
// received in packets, at the latest when its latency timer runs out (16 ms
// is the longest in common use), so two deliveries of one reply can be 16 ms
// apart although its bytes follow each other on the line every 0.52 ms. On
// the host, the tty layer passes each packet on through a kernel worker that
// a busy machine can hold back for some milliseconds more. A window shorter
// than that ends between two packets, and the repeat then reads the rest of
// the broken reply as its own; a longer one costs only time after a broken
// reply.
constexpr std::chrono::milliseconds kQuietMs{30};
constexpr std::chrono::milliseconds kDiscardLimitMs{200};

// Replies name no request. When a request's wait ended without its reply
// and a later wait then took a good one, that reply may have been the
// earlier request's, and the converter, which answers in order, may still
// owe the answer to the request just made; read as the reply to the next
// request, it would be whole, good and wrong (two blocks of one length).
// The converter answers a request it has taken within the read timeout, so
// once the line has been quiet for the longest timeout among those
// exchanges plus the quiet window, nothing more is owed. This costs only
// after a fault.
std::chrono::milliseconds SettleQuiet(const setting_comport_t& s) {
  return std::chrono::milliseconds(s.owed_window_ms) + kQuietMs;
}
// A converter that keeps talking is not waited out for ever: the queue
// behind one late reply is a few replies of the same kind.
std::chrono::milliseconds SettleLimit(const setting_comport_t& s) { return 2 * SettleQuiet(s) + kDiscardLimitMs; }

// Takes note of a port that has hung up, once: the trace says so where it
// was seen, instead of a timeout or a failed write.
bool NoteHangUp(comport_t& l, std::string_view during, std::uint32_t received = 0, std::uint32_t expected = 0) {
  if (l.settings.hung_up) return true;
  if (!l.settings.is_open || !Comport::ComPortHungUp(l.handle)) return false;
  l.settings.hung_up = 1;
  l.settings.line_active = 0;  // the bridge has gone, and the line with it
  FrameTrace::HungUp(l.settings.port_name, during, received, expected);
  return true;
}

void NoteOwed(setting_comport_t& s) {
  ++s.owed_replies;
  if (s.timeout_ms > s.owed_window_ms) s.owed_window_ms = s.timeout_ms;
}

}  // namespace

void InstallLinkTable(LinkTable* table) { g_installed = table; }

ScopedLinkTable::ScopedLinkTable(std::size_t count) : table_(count), previous_(g_installed) { g_installed = &table_; }
ScopedLinkTable::~ScopedLinkTable() { g_installed = previous_; }

bool CreateLinkTable(std::size_t links) {
  DestroyLinkTable();
  g_created.reset(new (std::nothrow) LinkTable(links));
  if (!g_created) return false;
  g_installed = g_created.get();
  return true;
}

void DestroyLinkTable() {
  // An open port is not closed here: every script closes its own port.
  g_created.reset();
  g_installed = nullptr;
}

void AttachReplyBuffer(ReplyBytes& buffer) {
  if (!g_installed) return;
  for (comport_t& link : g_installed->links) link.settings.buffer = &buffer;
}

void SetLinkSelector(LinkSelector selector) {
  if (g_installed) g_installed->selector = selector;
}

comport_t& ActiveLink() {
  if (!g_installed) {
    static comport_t none;  // no table at all: a closed record that nothing keeps
    none = comport_t{};
    return none;
  }
  LinkTable& t = *g_installed;
  const std::size_t index = t.selector ? t.selector() : 0;
  if (index < t.links.size()) return t.links[index];
  t.standin = comport_t{};
  return t.standin;
}

bool OpenLink(const std::string& port_name) {
  comport_t& l = ActiveLink();
  const bool same_port = l.settings.port_name == port_name;
  l.settings.port_name = port_name;
  if (l.settings.is_open) Comport::CloseComPort(l.handle);
  // On a CH340 RTS is the control line; on a CP210x both modem lines idle.
  const Comport::RtsRole rts = l.settings.bridge == 1 ? Comport::RtsRole::ControlLine : Comport::RtsRole::Idle;
  const std::chrono::milliseconds timeout{l.settings.timeout_ms};
  l.settings.is_open = Comport::OpenComPort(l.handle, port_name, l.settings.baud, timeout, rts) ? 1 : 0;
  FrameTrace::Opened(port_name, l.settings.is_open == 1, Comport::LastOpenErrorCode());
  // The open purged the receive queue, but a converter on the same port may
  // still be answering a request from before the reopen, and may still owe
  // the replies it has not given.
  if (!same_port) {
    l.settings.stale_input = 0;
    l.settings.owed_replies = 0;
    l.settings.owed_window_ms = 0;
    l.settings.settle = 0;
  }
  l.settings.request_out = 0;
  l.settings.hung_up = 0;
  return l.settings.is_open == 1;
}

void CloseLink() {
  comport_t& l = ActiveLink();
  if (l.settings.is_open) {
    Comport::CloseComPort(l.handle);
    FrameTrace::Closed(l.settings.port_name);
  }
  l.settings.is_open = 0;
  l.settings.hung_up = 0;
}

bool SetLinkTimeout(std::chrono::milliseconds timeout) {
  comport_t& l = ActiveLink();
  l.settings.timeout_ms = Platform::MsCount(timeout);
  return Comport::SetComTimeout(l.handle, timeout);
}

void ExpectReplyLength(std::uint32_t count) {
  ActiveLink().settings.expected_len = count > kReplyBufferSize ? kReplyBufferSize : count;
}

void SetBridgeKind(std::uint8_t kind) { ActiveLink().settings.bridge = kind; }

void PurgeLinkInput() { ActiveLink().settings.stale_input = 1; }

bool SetControlLine(bool active) {
  comport_t& l = ActiveLink();
  // A bridge that has gone has no line to drive, and a try would only
  // report a failure that is not one.
  if (l.settings.hung_up) return false;
  l.settings.line_active = active ? 1 : 0;
  switch (l.settings.bridge) {
    case 0: {
      const bool ok = BridgeLatch::WriteLatch(l.handle, kLatchPin3, active ? kLatchPin3 : 0) == 0;
      // The gpiochip goes with the bridge: a latch that fails on a port
      // that hung up is the hang-up.
      if (!ok && NoteHangUp(l, "driving the control line")) return false;
      if (l.settings.is_open) FrameTrace::ControlLine(l.settings.port_name, active, ok);
      return ok;
    }
    case 1:
      // A CH340's RTS call may be refused (a pseudo-terminal has no modem
      // lines); the line is best effort and never fails an open.
      if (!Comport::DriveRts(l.handle, active ? 1 : 0) && NoteHangUp(l, "driving the control line")) return false;
      if (l.settings.is_open) FrameTrace::ControlLine(l.settings.port_name, active, true);
      return true;
    default:
      return false;
  }
}

bool SendFrame(std::uint8_t* frame, std::uint32_t length) {
  if (length == 0) return false;
  comport_t& l = ActiveLink();
  if (l.settings.crc_on) {
    const std::uint32_t covered = length - 1;
    frame[length - 1] = Crc8::Crc8(frame, static_cast<std::uint8_t>(covered > 255 ? 255 : covered));
  }
  setting_comport_t& s = l.settings;
  if (s.hung_up) return false;  // nothing goes to a converter that has gone
  bool discarded = true;
  if (s.settle) {
    const std::chrono::milliseconds quiet = SettleQuiet(s);
    FrameTrace::Discarded(s.port_name, FrameTrace::DiscardReason::Owed, s.owed_replies, Platform::MsCount(quiet));
    discarded = Comport::DiscardInput(l.handle, quiet, SettleLimit(s));
    s.settle = 0;
    s.owed_replies = 0;
    s.owed_window_ms = 0;
    s.stale_input = 0;
  } else if (s.stale_input) {
    // The last reply came broken (noise ahead of it, or cut short) or not in
    // time: its bytes would otherwise be read as the reply to this request,
    // and every retry would fail the same way or take the wrong answer.
    FrameTrace::Discarded(s.port_name, FrameTrace::DiscardReason::Stale, s.owed_replies, Platform::MsCount(kQuietMs));
    discarded = Comport::DiscardInput(l.handle, kQuietMs, kDiscardLimitMs);
    s.stale_input = 0;
  } else {
    // Nothing is due before a request: whatever waits (a key message of the
    // reader, the tail of an answer the last read did not want) belongs to
    // no request, and is dropped without a wait.
    discarded = Comport::DiscardInput(l.handle, std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  }
  // A hang-up met by the discard: the request is not written at all.
  if (!discarded && NoteHangUp(l, "clearing the input before a request")) return false;
  const bool written = Comport::WriteComPort(l.handle, frame, length);
  FrameTrace::Sent(l.settings.port_name, frame, length, written);
  l.settings.request_out = 1;  // even a failed write may have put part of it on the line
  if (!written) NoteHangUp(l, "writing the request");
  return written;
}

void ReceiveFrame() {
  comport_t& l = ActiveLink();
  setting_comport_t& s = l.settings;
  // Replies do not name the request they answer. A converter that misses
  // the reply window may still answer afterwards, and that answer would be
  // read as the reply to the next request, and every reply after it one
  // request late. So a wait that ends without the reply to a request leaves
  // the input stale. A wait without a request (the key reader listening for
  // a key) is empty as a rule, and must not cost a discard window per poll.
  const bool awaited = s.request_out == 1;
  s.request_out = 0;
  if (s.hung_up) {
    s.read_ok = 0;
    s.crc_ok = 0;
    return;
  }
  if (s.auto_timeout == 1) {
    std::uint32_t t = s.baud ? s.expected_len * 30000 / s.baud : 50;
    if (t < 50) t = 50;
    s.timeout_ms = t;
    if (!Comport::SetComTimeout(l.handle, std::chrono::milliseconds(t))) {
      s.read_ok = 0;
      if (awaited) {
        s.stale_input = 1;
        NoteOwed(s);
      }
      return;
    }
  }
  if (!s.buffer) {
    s.read_ok = 0;
    s.crc_ok = 0;
    if (awaited) {
      s.stale_input = 1;
      NoteOwed(s);
    }
    return;
  }
  // The bound comes from the buffer itself, whatever wrote expected_len.
  std::uint8_t* const buffer = s.buffer->data();
  const std::uint32_t wanted = s.expected_len < kReplyBufferSize ? s.expected_len : kReplyBufferSize;
  s.read_ok = Comport::ReadComPort(l.handle, buffer, wanted, s.received_len) ? 1 : 0;
  if (s.read_ok == 0 && NoteHangUp(l, awaited ? "reading the reply" : "listening", s.received_len, wanted)) {
    // Not a silence, and not a reply cut short: whatever came is no answer.
    s.crc_ok = 0;
    return;
  }
  if (s.read_ok == 1 && s.crc_on == 1 && s.received_len >= 1) {
    const std::uint32_t covered = s.received_len - 1;
    s.crc_ok =
        Crc8::Crc8(buffer, static_cast<std::uint8_t>(covered > 255 ? 255 : covered)) == buffer[s.received_len - 1] ? 1
                                                                                                                   : 0;
  } else {
    s.crc_ok = 0;
  }
  const bool broken = s.read_ok == 1 && (s.crc_ok == 0 || s.received_len != s.expected_len);
  const bool missed = s.read_ok == 0 && awaited;
  if (broken || missed) {
    s.stale_input = 1;
  } else if (s.read_ok == 1) {
    s.stale_input = 0;  // a whole, good reply: nothing of an earlier one is pending
  }
  // A broken reply counts as owed as well: it may have been noise or a
  // fragment, with the real answer still to come.
  if (awaited && (broken || missed)) NoteOwed(s);
  if (awaited && !broken && !missed && s.owed_replies > 0) {
    if (s.timeout_ms > s.owed_window_ms) s.owed_window_ms = s.timeout_ms;
    s.settle = 1;
  }
  if (s.is_open)
    FrameTrace::Received(s.port_name, buffer, s.received_len, s.expected_len, s.read_ok == 1, s.crc_ok == 1,
                         s.timeout_ms);
}

bool LinkHungUp() { return ActiveLink().settings.hung_up == 1; }

bool PauseLink(unsigned ms) {
  comport_t& l = ActiveLink();
  if (!l.settings.is_open || l.settings.hung_up) return Interrupt::Sleep(ms);
  const int r = Comport::WatchComPort(l.handle, std::chrono::milliseconds(ms));
  if (r < 0) return false;
  if (r == 0) NoteHangUp(l, "waiting");
  return true;
}

}  // namespace Threadhandler
