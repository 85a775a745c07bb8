// The converter's answers to every request of the main firmware and of the
// boot loader, and their effect on the device's contents.
#include "tools/zorbin-sim/device.h"

#include "link/crc8.h"

namespace zorbin_sim::device {
namespace {

constexpr std::uint8_t kStatusStored = 0xA5;
constexpr std::uint8_t kStatusApplied = 0xA1;
constexpr std::uint8_t kStatusKey = 0xA0;
constexpr std::uint8_t kStatusAccepted = 0x00;

// Option number (selector bits 5-7) -> its ActiveOptions bit and ModeOptions bit.
struct OptionBits {
  std::uint8_t active_bit;
  std::uint8_t mode_bit;
};
// Indexed by option number. The two bytes order the options differently: for option 1, ModeOptions
// 0x40 corresponds to ActiveOptions 0x08.
constexpr OptionBits kOptions[5] = {
    {0, 7},  // output power
    {3, 6},  // output voltage 5 V
    {2, 5},  // TTL level 5 V
    {6, 4},  // 120-ohm load
    {7, 3},  // line pull-up
};

// The check byte covers code, counter and payload, so it is added last. A one-byte payload makes a
// four-byte reply.
std::vector<std::uint8_t> Reply(std::uint8_t code, std::uint8_t counter, const std::uint8_t* payload,
                                std::size_t count) {
  std::vector<std::uint8_t> r{code, counter};
  r.insert(r.end(), payload, payload + count);
  AppendCrc(r);
  return r;
}

std::vector<std::uint8_t> Ack(std::uint8_t code, std::uint8_t counter, std::uint8_t status) {
  return Reply(code, counter, &status, 1);
}

// What the output measures with the 5 V or the 3 V option, in tenths of a
// volt: the device reports its output, and the output follows the option.
constexpr std::uint8_t kOutput5V = 50;
constexpr std::uint8_t kOutput3V = 33;
constexpr std::uint8_t kActiveOutput5V = 1u << 3;

// A change of the option moves the output; a state given with some other
// reading keeps it until then.
void FollowOutputOption(DeviceState& s, std::uint8_t active_before) {
  // The XOR leaves only the bits that changed. Going from 0x08 to 0x00 sets the reading to 33,
  // while a change in another bit leaves the reading alone.
  if (((s.active_options ^ active_before) & kActiveOutput5V) == 0) return;
  s.output_voltage = (s.active_options & kActiveOutput5V) ? kOutput5V : kOutput3V;
}

// The empty reply is what marks "no answer". The handlers return this before they store anything,
// so a refused frame leaves the device state as it was.
Outcome Silent(std::string why) {
  Outcome o;
  o.note = std::move(why);
  return o;
}

Outcome Answer(std::vector<std::uint8_t> reply) {
  Outcome o;
  o.reply = std::move(reply);
  return o;
}

// Collects the payload for one selector and wraps it in a reply with the read code. Selectors 0x13
// to 0x63 name the same contents here as in Write, so the two switches have to stay in step.
Outcome ReadBlock(DeviceState& s, std::uint8_t sel, std::uint8_t counter) {
  std::vector<std::uint8_t> p;
  switch (sel) {
    case 0x00:
      p = {s.mode, s.key, s.speed, s.active_options, 0, 0, 0, 0};
      break;
    case 0x01:
      p = {s.output_voltage};
      break;
    case 0x03:
      p = {s.saved_mode};
      break;
    case 0x13:
      p = {s.key};
      break;
    case 0x23:
      p = {s.speed};
      break;
    case 0x33:
      p.assign(s.mode_options.begin(), s.mode_options.end());
      break;
    case 0x43:
    case 0x53: {
      // Eight keys of 8 bytes are split over two blocks of 32 bytes: 0x43 carries keys 0 to 3 and
      // 0x53 carries keys 4 to 7.
      const int first = sel == 0x43 ? 0 : 4;
      for (int k = first; k < first + 4; ++k) p.insert(p.end(), s.keys[k].begin(), s.keys[k].end());
      break;
    }
    case 0x63:
      for (const auto& e : s.speeds) p.insert(p.end(), e.begin(), e.end());
      break;
    default:
      return Silent("unknown block");
  }
  return Answer(Reply(kCmdRead, counter, p.data(), p.size()));
}

// Handles three groups of selectors: those that store contents, those that start or stop sending a
// key, and, after the switch, those that change the active mode or a single option. The status
// byte in the acknowledgement tells the groups apart.
Outcome Write(DeviceState& s, const std::vector<std::uint8_t>& f, std::uint8_t counter) {
  const std::uint8_t n = f[1];
  // The count in f[1] includes the selector. With a count of 0, f[2] would already be the check
  // byte, so this test must come before it is read.
  if (n < 1) return Silent("no selector");
  const std::uint8_t sel = f[2];
  const std::uint8_t* data = f.data() + 3;
  // Data bytes after the selector: a count of 33 means one selector and 32 bytes of data.
  const std::size_t len = n - 1u;
  auto expect = [&](std::size_t want) { return len == want; };
  auto stored = [&]() { return Answer(Ack(kReplyAck, counter, kStatusStored)); };

  switch (sel) {
    case 0x03:
      if (!expect(0)) return Silent("bad length");
      // Carries no data, because it saves the mode that is active now. ApplyRestart later brings
      // the device up in this saved mode.
      s.saved_mode = s.mode;
      return stored();
    case 0x13:
      if (!expect(1)) return Silent("bad length");
      s.key = data[0];
      return stored();
    case 0x23:
      if (!expect(1)) return Silent("bad length");
      s.speed = data[0];
      return stored();
    case 0x33:
      if (!expect(6)) return Silent("bad length");
      for (int m = 0; m < 6; ++m) s.mode_options[m] = data[m];
      // Stored options take effect in the active mode at once.
      if (s.mode < 6) s.active_options = ActiveFromModeOptions(s.active_options, s.mode_options[s.mode]);
      return stored();
    case 0x43:
    case 0x53: {
      if (!expect(32)) return Silent("bad length");
      const int first = sel == 0x43 ? 0 : 4;
      // Only the addressed half of the keys is replaced. With selector 0x53, data[10] is k = 1, b
      // = 2 and lands in keys[5][2].
      for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 8; ++b) s.keys[first + k][b] = data[k * 8 + b];
      return stored();
    }
    case 0x63:
      if (!expect(32)) return Silent("bad length");
      for (int e = 0; e < 8; ++e)
        for (int b = 0; b < 4; ++b) s.speeds[e][b] = data[e * 4 + b];
      return stored();
    case 0xD2:
      if (!expect(8)) return Silent("bad length");
      for (int b = 0; b < 8; ++b) s.sent_key[b] = data[b];
      s.key_sending = true;
      return Answer(Ack(kReplyAck, counter, kStatusKey));
    case 0xF2:
      if (!expect(0)) return Silent("bad length");
      // Only the sending stops; the bytes in sent_key stay.
      s.key_sending = false;
      return Answer(Ack(kReplyAck, counter, kStatusKey));
    default:
      break;
  }
  // The selectors left over carry their whole meaning in the selector byte, so data after them is
  // refused.
  if (!expect(0)) return Silent("bad length");
  // The high nibble is the mode: 0x30 selects mode 3. The limit of 0x50 keeps the mode at 5 or
  // below, which the index into the six mode_options entries relies on.
  if ((sel & 0x0F) == 0 && sel <= 0x50) {
    s.mode = sel >> 4;
    s.active_options = ActiveFromModeOptions(s.active_options, s.mode_options[s.mode]);
  } else if ((sel & 0x0F) == 1 && (sel >> 5) < 5) {
    // Bits 5-7 pick the option and bit 4 is the new value: 0x31 turns option 1 on, setting
    // ActiveOptions bit 3, and 0x21 turns it off. Only active_options changes, so the next mode
    // change or restart derives the bit from mode_options again.
    const OptionBits& o = kOptions[sel >> 5];
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << o.active_bit);
    if (sel & 0x10)
      s.active_options |= bit;
    else
      s.active_options &= static_cast<std::uint8_t>(~bit);
  }
  // Any other selector without data is taken and ignored.
  return Answer(Ack(kReplyAck, counter, kStatusApplied));
}

// Each branch checks the count before it looks at f[2] or f[3], since with a smaller count those
// positions hold the check byte or lie past the frame.
Outcome MainFirmware(DeviceState& s, const std::vector<std::uint8_t>& f, std::uint8_t counter) {
  const std::uint8_t cmd = f[0];
  const std::uint8_t n = f[1];
  switch (cmd) {
    case kCmdIdentify:
      if (n != 1) return Silent("bad length");
      if (f[2] == 0) return Answer(Reply(kCmdIdentify, counter, s.main_info.data(), s.main_info.size()));
      if (f[2] == 1) return Answer(Reply(kCmdIdentify, counter, s.device_id.data(), s.device_id.size()));
      return Silent("unknown identification");
    case kCmdRead:
      if (n == 1) return ReadBlock(s, f[2], counter);
      // The one read command that changes state: a second byte of 1 turns the reader on, and any
      // other value turns it off. It earns an acknowledgement instead of a data block.
      if (n == 2 && f[2] == 0x02) {
        Outcome o = Answer(Ack(kReplyAck, counter, kStatusKey));
        if (f[3] == 1) {
          s.reader_on = true;
          o.reader_switched_on = true;
        } else {
          s.reader_on = false;
        }
        return o;
      }
      return Silent("unknown block");
    case kCmdWrite:
      return Write(s, f, counter);
    case kCmdDevice: {
      if (n != 1) return Silent("bad length");
      if (f[2] != 0x00 && f[2] != 0xFF) return Silent("unknown device command");
      Outcome o = Answer(Ack(kReplyAck, counter, kStatusAccepted));
      // The restart is only requested here. The state stays in the current firmware until
      // ApplyRestart is called, so the acknowledgement can go out first.
      o.restart = f[2] == 0xFF ? Restart::IntoBoot : Restart::IntoMain;
      return o;
    }
    case kCmdBootIdentify:
    case kCmdBootStart:
      return Silent("boot-loader command");
    default:
      return Silent("unknown command");
  }
}

Outcome BootLoader(DeviceState& s, const std::vector<std::uint8_t>& f, std::uint8_t counter) {
  const std::uint8_t cmd = f[0];
  if (cmd != kCmdBootIdentify && cmd != kCmdBootStart) return Silent("main-firmware command");
  if (f[1] != 0) return Silent("bad length");
  if (cmd == kCmdBootIdentify) {
    // One device, one ID: the boot loader reports the ID the converter was
    // given, whatever an older identification block still holds there.
    std::array<std::uint8_t, 40> info = s.boot_info;
    // Bytes 8 to 11 are overwritten in the local copy, so s.boot_info itself keeps what it held.
    for (int i = 0; i < 4; ++i) info[8 + i] = s.device_id[i];
    const auto p = BootPayload(info);
    return Answer(Reply(kCmdBootIdentify, counter, p.data(), p.size()));
  }
  Outcome o = Answer(Ack(kReplyBootAck, counter, kStatusAccepted));
  o.restart = Restart::IntoMain;
  return o;
}

}  // namespace

void AppendCrc(std::vector<std::uint8_t>& bytes) {
  // Covers everything in the vector so far, so it has to be the last append. The length is passed
  // as one byte, which limits the input to 255 bytes.
  bytes.push_back(Crc8::Crc8(bytes.data(), static_cast<std::uint8_t>(bytes.size())));
}

std::uint8_t ActiveFromModeOptions(std::uint8_t active, std::uint8_t mode_options) {
  // Bits outside the table pass through. With active 0x12 and mode_options 0xC0, options 0 and 1
  // are set and the others cleared, which gives 0x1B.
  for (const OptionBits& o : kOptions) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << o.active_bit);
    if (mode_options & (1u << o.mode_bit))
      active |= bit;
    else
      active &= static_cast<std::uint8_t>(~bit);
  }
  return active;
}

Outcome Respond(DeviceState& state, const std::vector<std::uint8_t>& frame, std::uint8_t counter) {
  // The shortest request is command, count 0 and check byte, as the boot-loader commands have it.
  // Past this test f[0] to f[2] can be read.
  if (frame.size() < 3) return Silent("short frame");
  // Taken before the handler runs, so that one comparison afterwards catches a change of the 5 V
  // option by whichever route: mode change, single option or rewritten mode options.
  const std::uint8_t active_before = state.active_options;
  Outcome o =
      state.firmware == Firmware::Main ? MainFirmware(state, frame, counter) : BootLoader(state, frame, counter);
  FollowOutputOption(state, active_before);
  return o;
}

std::vector<std::uint8_t> KeyMessage(const std::array<std::uint8_t, 8>& key, std::uint8_t counter) {
  return Reply(kReplyKey, counter, key.data(), key.size());
}

void ApplyRestart(DeviceState& state, Firmware firmware) {
  // The caller names the firmware to wake up in, and the same reset applies to both. Key, speed
  // and the stored tables are left alone.
  state.firmware = firmware;
  state.reader_on = false;
  state.key_sending = false;
  // The device wakes up in the mode it keeps in its memory.
  state.mode = state.saved_mode < 6 ? state.saved_mode : 0;
  // The saved mode may have a different 5 V option from the one active before the restart, so the
  // output reading has to follow here as well; this path does not go through Respond.
  const std::uint8_t active_before = state.active_options;
  state.active_options = ActiveFromModeOptions(state.active_options, state.mode_options[state.mode]);
  FollowOutputOption(state, active_before);
}

}  // namespace zorbin_sim::device
