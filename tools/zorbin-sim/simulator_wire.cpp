// The virtual converter's side of the wire: the frame splitter, the answers
// with the armed faults applied, 19200-baud pacing and USB-like delivery in
// packets, and the frame log that records it all.
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "link/crc8.h"
#include "tools/zorbin-sim/device.h"
#include "tools/zorbin-sim/simulator_impl.h"

namespace zorbin_sim {
namespace {

using sim_internal::AddNote;
using sim_internal::Clock;
using sim_internal::kByteTime;
using sim_internal::kResyncGap;
using sim_internal::TxByte;
using sim_internal::Waiter;

// The longest request is 36 bytes; a larger count can only be garbage.
constexpr std::uint8_t kMaxCount = 64;

// The host's read timeouts, and what a free converter leaves of them for the
// host's own side: its write and read calls and the pseudo-terminal between.
constexpr double kReplyWindowMs = 50;
constexpr double kStoredWriteWindowMs = 500;
constexpr double kFreeMarginMs = 8;

bool IsStoredWrite(const std::vector<std::uint8_t>& f) {
  if (f.size() < 4 || f[0] != device::kCmdWrite) return false;
  switch (f[2]) {
    case 0x03:
    case 0x13:
    case 0x23:
    case 0x33:
    case 0x43:
    case 0x53:
    case 0x63:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Simulator::Impl::AppendLog(FrameLogEntry entry) {
  log.push_back(std::move(entry));
  log_cv.notify_all();
  std::vector<Waiter> ready;
  for (auto it = waiters.begin(); it != waiters.end();) {
    if (log.size() >= it->count) {
      ready.push_back(std::move(*it));
      it = waiters.erase(it);
    } else {
      ++it;
    }
  }
  for (Waiter& w : ready) w.done("ok " + std::to_string(log.size()));
}

void Simulator::Impl::OnBytes(const std::uint8_t* bytes, std::size_t count, Clock::time_point now) {
  if (!rx.empty() && now - rx_last > kResyncGap) Discard("incomplete");
  rx_last = now;
  for (std::size_t i = 0; i < count; ++i) {
    Clock::time_point done = now;
    if (options.pacing) {
      done = std::max(now, rx_free) + kByteTime;
      rx_free = done;
    }
    rx.push_back(bytes[i]);
    if (rx.size() == 2 && rx[1] > kMaxCount) {
      Discard("garbage");
      continue;
    }
    if (rx.size() >= 2 && rx.size() == static_cast<std::size_t>(rx[1]) + 3u) {
      std::vector<std::uint8_t> frame;
      frame.swap(rx);
      HandleFrame(std::move(frame), done, now);
    }
  }
}

void Simulator::Impl::Discard(const char* why) {
  FrameLogEntry e;
  e.t_ms = Ms(rx_last);
  e.frame.swap(rx);
  e.note = why;
  AppendLog(std::move(e));
}

void Simulator::Impl::HandleFrame(std::vector<std::uint8_t> frame, Clock::time_point done, Clock::time_point now) {
  FrameLogEntry e;
  e.t_ms = Ms(done);
  e.frame = std::move(frame);
  const auto& f = e.frame;
  e.crc_ok = Crc8::Crc8(f.data(), static_cast<std::uint8_t>(f.size() - 1)) == f.back();
  if (!e.crc_ok) {
    e.note = "bad check byte";
  } else if (faults.silenced) {
    e.note = "silenced";
  } else if (Restarting(done)) {
    e.note = "restarting";
  } else {
    device::Outcome o = device::Respond(state, f, counter);
    if (o.reply.empty()) {
      e.note = "no answer: " + o.note;
    } else {
      ++counter;
      Clock::time_point ready = options.pacing ? done + Turnaround() : now;
      if (options.freedom) {
        FreeBytes(o.reply);
        if (options.pacing) {
          const std::chrono::nanoseconds chosen = FreeTurnaround(f, o.reply.size());
          ready = done + chosen;
          e.chosen_ms = std::max(0.0, std::chrono::duration<double, std::milli>(chosen - Turnaround()).count());
        }
      }
      const auto [sent, end] = Transmit(std::move(o.reply), ready, now, e, log.size());
      if (o.restart != device::Restart::None) {
        device::ApplyRestart(state, o.restart == device::Restart::IntoBoot ? Firmware::Boot : Firmware::Main);
        restarted_at = std::max(end, now);
      }
      AppendLog(std::move(e));
      if (o.reader_switched_on) reader_entry = log.size() - 1;
      if (o.reader_switched_on && sent && held_key) {
        SendKey(*held_key, now);
        held_key.reset();
      }
      return;
    }
  }
  AppendLog(std::move(e));
}

// Queues a transmission after everything already on the line, with the
// armed faults applied (simulator_faults.cpp). Returns whether anything went out, and when the
// untouched transmission would have ended.
std::pair<bool, Clock::time_point> Simulator::Impl::Transmit(std::vector<std::uint8_t> bytes, Clock::time_point ready,
                                                             Clock::time_point now, FrameLogEntry& e,
                                                             std::size_t entry) {
  Clock::time_point start = options.pacing ? std::max(ready, tx_free) : now;
  const Clock::time_point untouched_end = options.pacing ? start + kByteTime * static_cast<long>(bytes.size()) : now;
  std::chrono::milliseconds hold{0};
  if (!faults.Apply(bytes, e, hold)) return {false, untouched_end};
  // Whatever is sent after a held answer waits behind it: the line carries
  // one answer after the other.
  start += hold;
  e.reply = bytes;
  const std::size_t first = tx.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const Clock::time_point due = options.pacing ? start + kByteTime * static_cast<long>(i + 1) : start;
    tx.push_back({due, bytes[i], entry, log_epoch});
  }
  if (options.freedom && bytes.size() > 1) {
    // Handed over in pieces cut at random points, each when its last byte
    // has arrived, as a USB bridge passes on what it has.
    std::uniform_int_distribution<int> cuts(0, 3);
    std::vector<std::size_t> ends;
    for (int n = cuts(rng); n > 0; --n)
      ends.push_back(std::uniform_int_distribution<std::size_t>(1, bytes.size() - 1)(rng));
    ends.push_back(bytes.size());
    std::sort(ends.begin(), ends.end());
    std::size_t from = 0;
    for (std::size_t end : ends) {
      for (std::size_t i = from; i < end; ++i) tx[first + i].due = tx[first + end - 1].due;
      from = end;
    }
  }
  if (options.pacing) tx_free = start + kByteTime * static_cast<long>(bytes.size());
  return {true, untouched_end};
}

void Simulator::Impl::FreeBytes(std::vector<std::uint8_t>& reply) {
  if (reply.size() < 3) return;
  std::uniform_int_distribution<int> any(0, 255);
  // An acknowledgement is known by its code; the data replies carry no code
  // anyone reads.
  const bool ack = reply.size() == 4 && (reply[0] == device::kReplyAck || reply[0] == device::kReplyBootAck);
  if (!ack) reply[0] = static_cast<std::uint8_t>(any(rng));
  reply[1] = static_cast<std::uint8_t>(any(rng));
  reply.pop_back();
  device::AppendCrc(reply);
}

std::chrono::nanoseconds Simulator::Impl::FreeTurnaround(const std::vector<std::uint8_t>& frame,
                                                         std::size_t reply_size) {
  const double window = IsStoredWrite(frame) ? kStoredWriteWindowMs : kReplyWindowMs;
  const double byte_ms = std::chrono::duration<double, std::milli>(kByteTime).count();
  // The host's timeout runs from its write: the request's own time on the
  // line and the whole reply's must fit in it.
  const double wire = static_cast<double>(frame.size() + reply_size) * byte_ms;
  const double most = std::max(0.0, window - wire - kFreeMarginMs);
  const double ms = std::uniform_real_distribution<double>(0.0, most)(rng);
  return std::chrono::nanoseconds(static_cast<long long>(ms * 1e6));
}

// The log holds received frames only; a key message is recorded with the
// reader-on frame that made the reader listen.
void Simulator::Impl::SendKey(const std::array<std::uint8_t, 8>& key, Clock::time_point now) {
  FrameLogEntry e;
  std::vector<std::uint8_t> message = device::KeyMessage(key, counter++);
  if (options.freedom) FreeBytes(message);
  // Not timed with the reader-on answer: the key comes when it is touched.
  Transmit(std::move(message), now, now, e, SIZE_MAX);
  if (!reader_entry || *reader_entry >= log.size()) return;
  FrameLogEntry& r = log[*reader_entry];
  r.reply.insert(r.reply.end(), e.reply.begin(), e.reply.end());
  AddNote(r, e.note.empty() ? "key message" : "key message " + e.note);
}

void Simulator::Impl::FlushTx(Clock::time_point now) {
  Clock::time_point cutoff = now;
  std::size_t limit = SIZE_MAX;
  if (Packets()) {
    // One packet per tick, of what had arrived by the tick.
    cutoff = TickAtOrBefore(now);
    if (cutoff <= last_packet) return;
    limit = options.packet_bytes;
  }
  std::vector<std::uint8_t> out;
  std::vector<std::pair<std::size_t, std::uint64_t>> owners;
  while (!tx.empty() && tx.front().due <= cutoff && out.size() < limit) {
    out.push_back(tx.front().byte);
    if (owners.empty() || owners.back() != std::make_pair(tx.front().entry, tx.front().epoch))
      owners.emplace_back(tx.front().entry, tx.front().epoch);
    tx.pop_front();
  }
  if (out.empty()) return;
  if (Packets()) last_packet = cutoff;
  if (tx.empty()) log_cv.notify_all();
  if (master < 0) return;
  // A full queue means nobody reads the port; the line loses the bytes.
  [[maybe_unused]] ssize_t n = ::write(master, out.data(), out.size());
  const double at = Ms(Clock::now());
  for (const auto& [entry, epoch] : owners)
    if (epoch == log_epoch && entry < log.size()) log[entry].delivered_ms.push_back(at);
}

std::optional<Clock::time_point> Simulator::Impl::NextDeadline() const {
  std::optional<Clock::time_point> d;
  auto take = [&](Clock::time_point t) {
    if (!d || t < *d) d = t;
  };
  if (!tx.empty()) {
    take(Packets() ? TickAtOrAfter(std::max(tx.front().due, last_packet + std::chrono::nanoseconds(1)))
                   : tx.front().due);
  }
  if (!rx.empty()) take(rx_last + kResyncGap + std::chrono::milliseconds(1));
  for (const Waiter& w : waiters) take(w.deadline);
  return d;
}

}  // namespace zorbin_sim
