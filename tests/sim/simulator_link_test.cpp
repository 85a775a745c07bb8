// The virtual converter through the real link layer: every request and its
// reply, the effect of every write, boot loader and restarts, faults, key
// reader, framing and unplugging.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "link/comport.h"
#include "link/interrupt.h"
#include "link/link_table.h"
#include "support/converter/sim_fixture.h"

namespace {

using testsupport::HexBytes;
using zorbin_sim::DeviceState;
using Bytes = std::vector<std::uint8_t>;

// The read window for a reply that a fault cut short: long enough for a
// converter that a loaded machine holds back, as the read only ends once the
// window has passed without a byte.
constexpr std::chrono::milliseconds kPartialReplyWindow{1000};

DeviceState Distinct() {
  DeviceState s = zorbin_sim::DefaultState();
  for (int i = 0; i < 40; ++i) s.main_info[i] = static_cast<std::uint8_t>(0x80 + i);
  s.main_info[2] = 0x02;
  s.main_info[3] = 0x18;
  for (int i = 0; i < 40; ++i) s.boot_info[i] = static_cast<std::uint8_t>(0x40 + i);
  s.boot_info[2] = 0x02;
  s.boot_info[3] = 0x18;
  s.device_id = {0xDE, 0xAD, 0xBE, 0xEF};
  s.mode = 3;
  s.key = 5;
  s.speed = 6;
  s.active_options = 0x12;
  s.saved_mode = 4;
  s.output_voltage = 33;
  s.mode_options = {0x81, 0x12, 0x23, 0x34, 0x45, 0x56};
  for (int k = 0; k < 8; ++k)
    for (int b = 0; b < 8; ++b) s.keys[k][b] = static_cast<std::uint8_t>(k * 16 + b);
  for (int e = 0; e < 8; ++e)
    for (int b = 0; b < 4; ++b) s.speeds[e][b] = static_cast<std::uint8_t>(0xA0 + e * 4 + b);
  return s;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <std::size_t N>
Bytes B(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

class SimLinkTest : public testsupport::SimLinkFixture {
 protected:
  struct Got {
    Bytes bytes;
    bool crc_ok;
  };

  // One exchange as a step makes it: the reply buffer cleared, the expected
  // length set, the frame sent with its check byte, the reply received. These
  // tests judge the converter's answers, not its speed: a converter thread
  // that a loaded machine holds back is waited for.
  Got Exchange(Bytes request, std::uint32_t expect, std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    buffer_.fill(0);
    EXPECT_TRUE(Threadhandler::SetLinkTimeout(timeout));
    Threadhandler::ExpectReplyLength(expect);
    if (!request.empty()) {
      request.push_back(0);
      EXPECT_TRUE(Threadhandler::SendFrame(request.data(), static_cast<std::uint32_t>(request.size())));
    }
    Threadhandler::ReceiveFrame();
    const auto& link = Threadhandler::ActiveLink().settings;
    return {Bytes(buffer_.data(), buffer_.data() + link.received_len), link.crc_ok == 1};
  }

  // An exchange that gets no answer, or only part of one: the usual 50 ms
  // window, and the converter's log is awaited before it is looked at.
  Got Unanswered(Bytes request, std::uint32_t expect) {
    const std::size_t logged = sim().Log().size();
    const bool sends = !request.empty();
    const Got got = Exchange(std::move(request), expect, std::chrono::milliseconds(50));
    if (sends) {
      EXPECT_TRUE(sim().WaitForLog(logged + 1));
    }
    return got;
  }

  // A good reply: its code, any byte 1, the payload, a good check byte.
  static void ExpectReply(const Got& got, std::uint8_t code, const Bytes& payload) {
    ASSERT_EQ(got.bytes.size(), payload.size() + 3) << HexBytes(got.bytes);
    EXPECT_TRUE(got.crc_ok);
    EXPECT_EQ(got.bytes[0], code);
    EXPECT_EQ(Bytes(got.bytes.begin() + 2, got.bytes.end() - 1), payload);
  }

  const zorbin_sim::FrameLogEntry LastLog() {
    const auto log = sim().Log();
    return log.empty() ? zorbin_sim::FrameLogEntry{} : log.back();
  }
};

TEST_F(SimLinkTest, MainFirmwareAnswersEveryReadWithTheDeviceContents) {
  const DeviceState s = Distinct();
  sim().SetState(s);
  struct Case {
    Bytes request;
    std::uint32_t length;
    std::uint8_t code;
    Bytes payload;
  };
  Bytes low, high, speeds;
  for (int k = 0; k < 4; ++k) low.insert(low.end(), s.keys[k].begin(), s.keys[k].end());
  for (int k = 4; k < 8; ++k) high.insert(high.end(), s.keys[k].begin(), s.keys[k].end());
  for (const auto& e : s.speeds) speeds.insert(speeds.end(), e.begin(), e.end());
  const Case cases[] = {
      {{0x60, 0x01, 0x00}, 43, 0x60, B(s.main_info)},
      {{0x60, 0x01, 0x01}, 7, 0x60, B(s.device_id)},
      {{0x62, 0x01, 0x00}, 11, 0x62, {3, 5, 6, 0x12, 0, 0, 0, 0}},
      {{0x62, 0x01, 0x01}, 4, 0x62, {33}},
      {{0x62, 0x01, 0x03}, 4, 0x62, {4}},
      {{0x62, 0x01, 0x13}, 4, 0x62, {5}},
      {{0x62, 0x01, 0x23}, 4, 0x62, {6}},
      {{0x62, 0x01, 0x33}, 9, 0x62, B(s.mode_options)},
      {{0x62, 0x01, 0x43}, 35, 0x62, low},
      {{0x62, 0x01, 0x53}, 35, 0x62, high},
      {{0x62, 0x01, 0x63}, 35, 0x62, speeds},
      {{0x62, 0x02, 0x02, 0x01}, 4, 0x6A, {0xA0}},
      {{0x62, 0x02, 0x02, 0x00}, 4, 0x6A, {0xA0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexBytes(c.request));
    const Got got = Exchange(c.request, c.length);
    ExpectReply(got, c.code, c.payload);
    const auto entry = LastLog();
    EXPECT_EQ(entry.frame, testsupport::WithCrc(c.request));
    EXPECT_TRUE(entry.crc_ok);
    EXPECT_EQ(entry.reply, got.bytes);
    EXPECT_EQ(entry.note, "");
  }
  EXPECT_EQ(sim().Log().size(), std::size(cases));
}

TEST_F(SimLinkTest, EveryWriteChangesTheDeviceAndIsAcknowledged) {
  const DeviceState before = Distinct();
  Bytes keys_low, keys_high, speeds;
  for (int i = 0; i < 32; ++i) {
    keys_low.push_back(static_cast<std::uint8_t>(0x10 + i));
    keys_high.push_back(static_cast<std::uint8_t>(0x50 + i));
    speeds.push_back(static_cast<std::uint8_t>(0x90 + i));
  }
  struct Case {
    Bytes request;  // selector and data
    std::uint8_t status;
    std::function<void(DeviceState&)> effect;  // applied to the state before
  };
  const Case cases[] = {
      // Mode 1 takes its stored options (0x12: LD120) into effect.
      {{0x10},
       0xA1,
       [](DeviceState& s) {
         s.mode = 1;
         s.active_options = 0x52;
       }},
      // Mode 5 (0x56): 5 V output and the line load; the output follows.
      {{0x50},
       0xA1,
       [](DeviceState& s) {
         s.mode = 5;
         s.active_options = 0x12 | 0x08 | 0x40;
         s.output_voltage = 50;
       }},
      {{0x11}, 0xA1, [](DeviceState& s) { s.active_options |= 0x01; }},
      {{0x01}, 0xA1, [](DeviceState& s) { s.active_options &= ~0x01; }},
      {{0x31},
       0xA1,
       [](DeviceState& s) {
         s.active_options |= 0x08;
         s.output_voltage = 50;
       }},
      {{0x21}, 0xA1, [](DeviceState& s) { s.active_options &= ~0x08; }},
      {{0x51}, 0xA1, [](DeviceState& s) { s.active_options |= 0x04; }},
      {{0x41}, 0xA1, [](DeviceState& s) { s.active_options &= ~0x04; }},
      {{0x71}, 0xA1, [](DeviceState& s) { s.active_options |= 0x40; }},
      {{0x61}, 0xA1, [](DeviceState& s) { s.active_options &= ~0x40; }},
      {{0x91}, 0xA1, [](DeviceState& s) { s.active_options |= 0x80; }},
      {{0x81}, 0xA1, [](DeviceState& s) { s.active_options &= ~0x80; }},
      {{0x03}, 0xA5, [](DeviceState& s) { s.saved_mode = s.mode; }},
      {{0x13, 0x07}, 0xA5, [](DeviceState& s) { s.key = 7; }},
      {{0x23, 0x01}, 0xA5, [](DeviceState& s) { s.speed = 1; }},
      // The options of the active mode (3) take effect: 0xC0 is power on, 5 V.
      {{0x33, 1, 2, 3, 0xC0, 5, 6},
       0xA5,
       [](DeviceState& s) {
         s.mode_options = {1, 2, 3, 0xC0, 5, 6};
         s.active_options = 0x09 | 0x10 | 0x02;
         s.output_voltage = 50;
       }},
      {Concat({{0x43}, keys_low}), 0xA5,
       [&](DeviceState& s) {
         for (int i = 0; i < 32; ++i) s.keys[i / 8][i % 8] = keys_low[i];
       }},
      {Concat({{0x53}, keys_high}), 0xA5,
       [&](DeviceState& s) {
         for (int i = 0; i < 32; ++i) s.keys[4 + i / 8][i % 8] = keys_high[i];
       }},
      {Concat({{0x63}, speeds}), 0xA5,
       [&](DeviceState& s) {
         for (int i = 0; i < 32; ++i) s.speeds[i / 4][i % 4] = speeds[i];
       }},
      {{0xD2, 1, 2, 3, 4, 5, 6, 7, 8},
       0xA0,
       [](DeviceState& s) {
         s.key_sending = true;
         s.sent_key = {1, 2, 3, 4, 5, 6, 7, 8};
       }},
      {{0xF2}, 0xA0, [](DeviceState& s) { s.key_sending = false; }},
      // Selectors the device does not know are taken without effect.
      {{0x77}, 0xA1, [](DeviceState&) {}},
      {{0x60}, 0xA1, [](DeviceState&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexBytes(c.request));
    DeviceState s = before;
    if (c.request[0] == 0xF2) s.key_sending = true;
    sim().SetState(s);
    Bytes frame = {0x61, static_cast<std::uint8_t>(c.request.size())};
    frame.insert(frame.end(), c.request.begin(), c.request.end());
    ExpectReply(Exchange(frame, 4), 0x6A, {c.status});
    c.effect(s);
    EXPECT_EQ(zorbin_sim::StateToJson(sim().State()), zorbin_sim::StateToJson(s));
  }
}

TEST_F(SimLinkTest, RequestsTheDeviceDoesNotTakeGoUnansweredAndChangeNothing) {
  const DeviceState s = Distinct();
  sim().SetState(s);
  const Bytes cases[] = {
      {0xF0, 0x00},                    // boot-loader identification
      {0xF3, 0x00},                    // boot-loader start
      {0x62, 0x01, 0x77},              // unknown block
      {0x60, 0x01, 0x02},              // unknown identification
      {0x63, 0x01, 0x05},              // unknown device command
      {0x61, 0x01, 0x13},              // stored block without its data
      {0x61, 0x03, 0x43, 0x01, 0x02},  // keys block cut short
      {0x61, 0x02, 0x10, 0x00},        // mode selector with data
  };
  for (const Bytes& request : cases) {
    SCOPED_TRACE(HexBytes(request));
    const Got got = Unanswered(request, 4);
    EXPECT_TRUE(got.bytes.empty()) << HexBytes(got.bytes);
    const auto entry = LastLog();
    EXPECT_EQ(entry.frame, testsupport::WithCrc(request));
    EXPECT_TRUE(entry.crc_ok);
    EXPECT_TRUE(entry.reply.empty());
    EXPECT_EQ(entry.note.rfind("no answer: ", 0), 0u) << entry.note;
  }
  EXPECT_EQ(zorbin_sim::StateToJson(sim().State()), zorbin_sim::StateToJson(s));
}

TEST_F(SimLinkTest, BootLoaderIdentifiesItselfAndStartsTheMainFirmware) {
  DeviceState s = Distinct();
  s.firmware = zorbin_sim::Firmware::Boot;
  sim().SetState(s);
  sim().SetRestartSilence(60000);

  const Got id = Exchange({0xF0, 0x00}, 59);
  ASSERT_EQ(id.bytes.size(), 59u);
  EXPECT_TRUE(id.crc_ok);
  EXPECT_EQ(id.bytes[4], 0x02);
  EXPECT_EQ(id.bytes[5], 0x18);
  // The host's reading of the payload gives back the boot loader's block,
  // with the device ID the converter was given, not the block's own.
  const std::uint8_t* p = id.bytes.data() + 2;
  Bytes r(p, p + 8);
  for (int i = 0; i < 4; ++i) r.push_back(p[16 + 2 * i]);
  r.insert(r.end(), p + 28, p + 56);
  std::array<std::uint8_t, 40> expected = s.boot_info;
  std::copy(s.device_id.begin(), s.device_id.end(), expected.begin() + 8);
  EXPECT_EQ(r, B(expected));

  for (const Bytes& main_only : {Bytes{0x60, 0x01, 0x00}, Bytes{0x62, 0x01, 0x00}, Bytes{0x63, 0x01, 0x00}}) {
    EXPECT_TRUE(Unanswered(main_only, 4).bytes.empty()) << HexBytes(main_only);
    EXPECT_EQ(LastLog().note, "no answer: main-firmware command");
  }

  ExpectReply(Exchange({0xF3, 0x00}, 4), 0xFA, {0x00});
  EXPECT_EQ(sim().State().firmware, zorbin_sim::Firmware::Main);
  // Starting up: nothing answers.
  EXPECT_TRUE(Unanswered({0x60, 0x01, 0x01}, 7).bytes.empty());
  EXPECT_EQ(LastLog().note, "restarting");
  sim().SetRestartSilence(0);
  ExpectReply(Exchange({0x60, 0x01, 0x01}, 7), 0x60, B(s.device_id));
  EXPECT_TRUE(Unanswered({0xF0, 0x00}, 59).bytes.empty());
}

TEST_F(SimLinkTest, TheReportedOutputVoltageFollowsTheOutputOption) {
  // A state given with its own reading keeps it; every way the 5 V option
  // changes moves the reading with it.
  DeviceState s = Distinct();
  s.output_voltage = 42;
  sim().SetState(s);
  ExpectReply(Exchange({0x62, 0x01, 0x01}, 4), 0x62, {42});
  struct Case {
    Bytes write;  // selector and data
    std::uint8_t volts;
  };
  const Case cases[] = {
      {{0x31}, 50},                       // 5 V
      {{0x21}, 33},                       // 3 V
      {{0x50}, 50},                       // mode 5, whose stored options (0x56) say 5 V
      {{0x33, 0, 0, 0, 0, 0, 0x80}, 33},  // the active mode's options stored without 5 V
      {{0x33, 0, 0, 0, 0, 0, 0xC0}, 50},  // and with it
      {{0x71}, 50},                       // another option leaves the output alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexBytes(c.write));
    Bytes frame = {0x61, static_cast<std::uint8_t>(c.write.size())};
    frame.insert(frame.end(), c.write.begin(), c.write.end());
    ASSERT_EQ(Exchange(frame, 4).bytes.size(), 4u);
    ExpectReply(Exchange({0x62, 0x01, 0x01}, 4), 0x62, {c.volts});
  }
}

TEST_F(SimLinkTest, DeviceCommandsRestartIntoTheMainFirmwareOrTheBootLoader) {
  DeviceState s = Distinct();
  s.reader_on = true;
  s.key_sending = true;
  sim().SetState(s);
  sim().SetRestartSilence(60000);

  ExpectReply(Exchange({0x63, 0x01, 0x00}, 4), 0x6A, {0x00});
  EXPECT_TRUE(Unanswered({0x62, 0x01, 0x00}, 11).bytes.empty());
  EXPECT_EQ(LastLog().note, "restarting");
  sim().SetRestartSilence(0);
  // Back in the saved mode (4) with its stored options (0x45: 5 V output),
  // reader and key sending off.
  ExpectReply(Exchange({0x62, 0x01, 0x00}, 11), 0x62, {4, 5, 6, 0x12 | 0x08, 0, 0, 0, 0});
  EXPECT_FALSE(sim().State().reader_on);
  EXPECT_FALSE(sim().State().key_sending);

  ExpectReply(Exchange({0x63, 0x01, 0xFF}, 4), 0x6A, {0x00});
  EXPECT_EQ(sim().State().firmware, zorbin_sim::Firmware::Boot);
  EXPECT_EQ(Exchange({0xF0, 0x00}, 59).bytes.size(), 59u);
}

TEST_F(SimLinkTest, FaultsSpoilTheNextRepliesThenTheDeviceAnswersNormally) {
  const Bytes request = {0x60, 0x01, 0x01};
  const DeviceState s = sim().State();
  struct Case {
    const char* command;
    int spoiled;
    std::function<void(const Got&)> check;
    const char* note;
    bool some_bytes;  // part of a reply, or a spoiled one, comes back
  };
  const Case cases[] = {
      {"drop 2", 2, [](const Got& g) { EXPECT_TRUE(g.bytes.empty()); }, "dropped", false},
      // A lone 0x00 with a good check byte; with k = 3 the reply's first two
      // bytes and a good check byte over them.
      {"fragment 1", 1,
       [](const Got& g) {
         EXPECT_EQ(g.bytes, Bytes{0x00});
         EXPECT_TRUE(g.crc_ok);
       },
       "fragment", true},
      {"fragment 2 3", 2,
       [](const Got& g) {
         ASSERT_EQ(g.bytes.size(), 3u);
         EXPECT_EQ(g.bytes[0], 0x60);
         EXPECT_TRUE(g.crc_ok);
       },
       "fragment", true},
      {"corrupt 1", 1,
       [&](const Got& g) {
         ASSERT_EQ(g.bytes.size(), 7u);
         EXPECT_FALSE(g.crc_ok);
         EXPECT_EQ(Bytes(g.bytes.begin() + 2, g.bytes.end() - 1), B(s.device_id));
       },
       "corrupted", true},
      {"truncate 2 5", 2,
       [](const Got& g) {
         EXPECT_EQ(g.bytes.size(), 5u);
         EXPECT_FALSE(g.crc_ok);
       },
       "truncated", true},
      {"truncate 1 0", 1, [](const Got& g) { EXPECT_TRUE(g.bytes.empty()); }, "truncated", false},
      {"silence on", 3, [](const Got& g) { EXPECT_TRUE(g.bytes.empty()); }, "silenced", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    sim().ClearLog();
    ASSERT_EQ(sim().Command(c.command), "ok");
    for (int i = 0; i < c.spoiled; ++i) {
      // What comes back must come within the window, however late the
      // converter is: the read waits for the bytes that the fault leaves,
      // and a long window only makes the read of a partial reply end later.
      c.check(c.some_bytes ? Exchange(request, 7, kPartialReplyWindow) : Unanswered(request, 7));
      EXPECT_EQ(LastLog().note, c.note);
    }
    if (std::string(c.command) == "silence on") {
      ASSERT_EQ(sim().Command("silence off"), "ok");
    }
    ExpectReply(Exchange(request, 7), 0x60, B(s.device_id));
    EXPECT_EQ(sim().Log().size(), static_cast<std::size_t>(c.spoiled + 1));
  }
}

TEST_F(SimLinkTest, NoiseComesBeforeTheReplyAndLeavesItsTailOnTheLine) {
  sim().NoiseNext(1);
  const Got got = Exchange({0x60, 0x01, 0x01}, 7);
  ASSERT_EQ(got.bytes.size(), 7u);
  EXPECT_FALSE(got.crc_ok);
  const auto entry = LastLog();
  EXPECT_EQ(entry.note, "noise");
  ASSERT_EQ(entry.reply.size(), 10u);  // three bytes of noise, then the reply
  EXPECT_EQ(Bytes(entry.reply.begin(), entry.reply.begin() + 7), got.bytes);
  EXPECT_EQ(entry.reply[3], 0x60);
  // The reply's tail is read by whoever reads next.
  const Got tail = Exchange({}, 3);
  EXPECT_EQ(tail.bytes, Bytes(entry.reply.begin() + 7, entry.reply.end()));
  EXPECT_TRUE(Exchange({0x60, 0x01, 0x01}, 7).crc_ok);
}

TEST_F(SimLinkTest, ALateReplyLeavesWholeAfterItsHoldAndTheNextFollowsNormally) {
  const Bytes request = {0x60, 0x01, 0x01};
  const DeviceState s = sim().State();
  sim().LateNext(1, 200);
  EXPECT_TRUE(Unanswered(request, 7).bytes.empty()) << "not within the window";
  ASSERT_TRUE(sim().WaitDrained(1));
  const auto entry = LastLog();
  EXPECT_EQ(entry.note, "late");
  EXPECT_EQ(entry.held_ms, 200);
  ASSERT_FALSE(entry.delivered_ms.empty());
  EXPECT_GE(entry.delivered_ms.front() - entry.t_ms, 200);
  // Whole and good, read by whoever reads next.
  std::string why;
  EXPECT_FALSE(zorbin_sim::ConverterLate(sim().Log(), 50, &why)) << "an intended hold is no stall: " << why;
  ExpectReply(Exchange({}, 7), 0x60, B(s.device_id));
  EXPECT_EQ(Exchange({}, 7, std::chrono::milliseconds(50)).bytes, Bytes{}) << "held once only";
  ExpectReply(Exchange(request, 7), 0x60, B(s.device_id));
  EXPECT_EQ(LastLog().note, "");
}

TEST_F(SimLinkTest, KeyReaderPassesTouchedKeysOnlyWhileItIsOn) {
  const std::array<std::uint8_t, 8> key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const std::array<std::uint8_t, 8> other = {9, 8, 7, 6, 5, 4, 3, 2};

  // Touched while the reader is off: read as soon as it is switched on.
  EXPECT_EQ(sim().Command("key EFCDAB8967452301"), "ok held");
  ExpectReply(Exchange({0x62, 0x02, 0x02, 0x01}, 4), 0x6A, {0xA0});
  ExpectReply(Exchange({}, 11), 0x62, B(key));
  const auto entry = LastLog();
  EXPECT_EQ(entry.reply.size(), 4u + 11u);
  EXPECT_EQ(entry.note, "key message");

  // Touched while the reader is on: sent at once, exactly once.
  sim().ApplyKey(other);
  ExpectReply(Exchange({}, 11), 0x62, B(other));
  EXPECT_TRUE(Unanswered({}, 11).bytes.empty());

  ExpectReply(Exchange({0x62, 0x02, 0x02, 0x00}, 4), 0x6A, {0xA0});
  EXPECT_EQ(sim().Command("key 0102030405060708"), "ok held");
  EXPECT_TRUE(Unanswered({}, 11).bytes.empty());
  // Taken away before the reader listens again: nothing comes.
  EXPECT_EQ(sim().Command("key none"), "ok");
  ExpectReply(Exchange({0x62, 0x02, 0x02, 0x01}, 4), 0x6A, {0xA0});
  EXPECT_TRUE(Unanswered({}, 11).bytes.empty());
}

TEST_F(SimLinkTest, KeyMessageTakesTheArmedFaults) {
  sim().ApplyKey({1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(sim().Command("corrupt 2"), "ok");  // the reader-on reply and the key
  const Got ack = Exchange({0x62, 0x02, 0x02, 0x01}, 4);
  EXPECT_FALSE(ack.crc_ok);
  const Got key = Exchange({}, 11);
  EXPECT_EQ(key.bytes.size(), 11u);
  EXPECT_FALSE(key.crc_ok);
  EXPECT_EQ(LastLog().note, "corrupted, key message corrupted");
}

TEST_F(SimLinkTest, SplitterResynchronisesOnGarbageAndIgnoresBadCheckBytes) {
  auto raw = [&](const Bytes& bytes) {
    ASSERT_TRUE(Comport::WriteComPort(Threadhandler::ActiveLink().handle, bytes.data(),
                                      static_cast<std::uint32_t>(bytes.size())));
  };
  // The start of a frame and then nothing: dropped after the gap.
  raw({0x62, 0x05, 0x01});
  ASSERT_TRUE(sim().WaitForLog(1));
  // A count no request has.
  raw({0x00, 0xC8});
  ASSERT_TRUE(sim().WaitForLog(2));
  // A complete frame with a wrong check byte.
  raw({0x60, 0x01, 0x01, 0x00});
  ASSERT_TRUE(sim().WaitForLog(3));
  const auto log = sim().Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].frame, (Bytes{0x62, 0x05, 0x01}));
  EXPECT_EQ(log[0].note, "incomplete");
  EXPECT_EQ(log[1].frame, (Bytes{0x00, 0xC8}));
  EXPECT_EQ(log[1].note, "garbage");
  EXPECT_EQ(log[2].note, "bad check byte");
  for (const auto& e : log) {
    EXPECT_FALSE(e.crc_ok);
    EXPECT_TRUE(e.reply.empty());
  }
  EXPECT_TRUE(Unanswered({}, 7).bytes.empty());
  // The next request is framed from its first byte.
  EXPECT_TRUE(Exchange({0x60, 0x01, 0x01}, 7).crc_ok);
}

TEST_F(SimLinkTest, UnplugTakesThePortAwayAndPlugBringsANewOne) {
  ASSERT_TRUE(Exchange({0x60, 0x01, 0x01}, 7).crc_ok);
  sim().Unplug();
  struct stat st {};
  EXPECT_NE(::lstat(LinkPath().c_str(), &st), 0);
  EXPECT_EQ(sim().PortPath(), "");
  // The open port sees the device gone.
  Bytes frame = {0x60, 0x01, 0x01, 0x00};
  EXPECT_FALSE(Threadhandler::SendFrame(frame.data(), 4));
  Threadhandler::ExpectReplyLength(7);
  Threadhandler::ReceiveFrame();
  EXPECT_EQ(Threadhandler::ActiveLink().settings.read_ok, 0);
  EXPECT_FALSE(Threadhandler::OpenLink(LinkPath()));

  sim().Plug();
  EXPECT_EQ(::lstat(LinkPath().c_str(), &st), 0);
  EXPECT_NE(sim().PortPath(), "");
  ASSERT_TRUE(Threadhandler::OpenLink(LinkPath()));
  EXPECT_TRUE(Exchange({0x60, 0x01, 0x01}, 7).crc_ok);
}

TEST_F(SimLinkTest, ClosingThePortClearsItsExclusiveOpen) {
  // The link opens the port exclusively. The simulator's own descriptor keeps
  // the pseudo-terminal alive, so it has to clear the flag when the link
  // closes, or every later open by a non-root user fails with EBUSY.
  Threadhandler::CloseLink();
  const int fd = ::open(LinkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Handled in the same pass as the close, which happened before.
  const std::uint8_t garbage[] = {0x00, 0xC8};
  ASSERT_EQ(::write(fd, garbage, 2), 2);
  ASSERT_TRUE(sim().WaitForLog(1));
  int exclusive = -1;
  ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(fd);
  ASSERT_TRUE(Threadhandler::OpenLink(LinkPath()));
  EXPECT_TRUE(Exchange({0x60, 0x01, 0x01}, 7).crc_ok);
}

}  // namespace

// A converter that takes every freedom its description leaves.
class FreeSimLinkTest : public SimLinkTest {
 protected:
  zorbin_sim::Options SimOptions() override {
    zorbin_sim::Options o;
    o.freedom = true;
    o.seed = 20261215;
    o.realtime = true;
    return o;
  }
};

TEST_F(FreeSimLinkTest, KeepsTheCodesOfAcknowledgementsAndAnswersInsideTheReadTimeout) {
  sim().SetState(Distinct());
  struct Case {
    Bytes request;
    std::uint32_t length;
    int ack_code;  // -1: a data reply, bytes 0 and 1 are free
    double window_ms;
  } cases[] = {
      {{0x60, 0x01, 0x00}, 43, -1, 50},         {{0x60, 0x01, 0x01}, 7, -1, 50},
      {{0x62, 0x01, 0x43}, 35, -1, 50},         {{0x62, 0x01, 0x00}, 11, -1, 50},
      {{0x62, 0x02, 0x02, 0x00}, 4, 0x6A, 50},  {{0x61, 0x01, 0x11}, 4, 0x6A, 50},
      {{0x61, 0x02, 0x13, 0x05}, 4, 0x6A, 500},
  };
  std::set<std::uint8_t> data_codes;
  std::size_t pieces = 0, replies = 0;
  for (int round = 0; round < 6; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(HexBytes(c.request));
      const Got got = Exchange(c.request, c.length);
      ASSERT_EQ(got.bytes.size(), c.length);
      EXPECT_TRUE(got.crc_ok);
      if (c.ack_code >= 0) {
        EXPECT_EQ(got.bytes[0], c.ack_code);
      } else {
        data_codes.insert(got.bytes[0]);
      }
      ASSERT_TRUE(sim().WaitDrained(sim().Log().size()));
      const zorbin_sim::FrameLogEntry e = LastLog();
      // The chosen turnaround leaves the request's and the reply's time on
      // the line inside the host's timeout.
      const double wire_ms = static_cast<double>(c.request.size() + 1 + c.length) * 0.520833;
      EXPECT_LE(e.chosen_ms + wire_ms, c.window_ms) << e.chosen_ms;
      pieces += e.delivered_ms.size();
      ++replies;
    }
  }
  // Over 24 data replies, byte 0 is anything but a fixed echo, and some
  // replies came in more than one piece.
  EXPECT_GT(data_codes.size(), 4u);
  EXPECT_GT(pieces, replies);
}

TEST(FreeSimulator, TheSeedReplaysTheChoices) {
  auto run = [](std::uint64_t seed) {
    zorbin_sim::Options o;
    o.freedom = true;
    o.seed = seed;
    testsupport::TempSim temp(o);
    EXPECT_TRUE(temp.started());
    Interrupt::Clear();
    Threadhandler::ReplyBytes buffer{};
    Threadhandler::ScopedLinkTable links(1);
    Threadhandler::AttachReplyBuffer(buffer);
    Threadhandler::SetBridgeKind(1);
    EXPECT_TRUE(Threadhandler::OpenLink(temp.LinkPath()));
    EXPECT_TRUE(Threadhandler::SetLinkTimeout(std::chrono::seconds(2)));
    std::vector<Bytes> replies;
    for (int i = 0; i < 4; ++i) {
      Bytes request = {0x62, 0x01, 0x13, 0x00};
      Threadhandler::ExpectReplyLength(4);
      EXPECT_TRUE(Threadhandler::SendFrame(request.data(), 4));
      Threadhandler::ReceiveFrame();
      replies.emplace_back(buffer.begin(), buffer.begin() + 4);
    }
    temp.sim().WaitDrained(4);
    std::vector<double> chosen;
    for (const auto& e : temp.sim().Log()) chosen.push_back(e.chosen_ms);
    Threadhandler::CloseLink();
    return std::make_pair(replies, chosen);
  };
  const auto a = run(7), b = run(7), c = run(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a.first, c.first);
}
