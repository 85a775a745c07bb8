// Request frames, reply acceptance and payload codecs of the wire protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/wire.h"
#include "link/crc8.h"
#include "link/frame_trace.h"
#include "support/converter/sim_fixture.h"

namespace {

using namespace Zorbin_data;
using Bytes = std::vector<std::uint8_t>;
using testsupport::HexBytes;

// The bytes that would go on the wire: the builder's frame with the check
// byte SendFrame writes.
Bytes OnWire(Request r) {
  // Only the first `length` bytes belong to the frame. The last of them is the slot for the check
  // byte, which is computed over everything before it and overwrites whatever the builder left
  // there.
  Bytes b(r.bytes.begin(), r.bytes.begin() + r.length);
  b.back() = Crc8::Crc8(b.data(), static_cast<std::uint8_t>(b.size() - 1));
  return b;
}

TEST(WireFrames, EveryBuilderProducesTheTableBytes) {
  KeyCode key{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // Distinct values let a wrong field or a swapped byte show in the frame: key bytes run from 01
  // to 08, and the mode options become 01, 11, 21, 31, 41 and 51.
  DeviceImage image{};
  image.Key = 5;
  image.Speed = 2;
  for (int m = 0; m < 6; ++m) image.ModeOptions[m] = static_cast<std::uint8_t>(0x10 * m + 1);
  struct Case {
    const char* name;
    Request request;
    std::string wire;  // with the check byte; "*" stands for "checked by length only"
    std::uint32_t reply_length;
  } cases[] = {
      {"identify 0", BuildIdentify(0), "60 01 00 61", 43},
      {"identify 1", BuildIdentify(1), "60 01 01 3F", 7},
      {"identify 7 = device id", BuildIdentify(7), "60 01 01 3F", 7},
      {"boot identify", BuildBootIdentify(), "F0 00 99", 59},
      {"read status", BuildRead(BlockStatus), "62 01 00 2E", 11},
      {"boot start", BuildBootStart(), "F3 00 CC", 4},
      {"write key index", BuildWriteFromImage(BlockKeyIndex, image), "61 02 13 05", 4},
      {"write baud index", BuildWriteFromImage(BlockBaudIndex, image), "61 02 23 02", 4},
      {"write saved mode", BuildWriteFromImage(BlockSavedMode, image), "61 01 03", 4},
      {"write mode options", BuildWriteFromImage(BlockModeOptions, image), "61 07 33 01 11 21 31 41 51", 4},
      {"power on", BuildWriteFromImage(SetPowerOn, image), "61 01 11", 4},
      {"mode 5", BuildWriteFromImage(SelectorMode(5), image), "61 01 50", 4},
      {"stop key", BuildWriteFromImage(SelectorStopKey, image), "61 01 F2", 4},
      {"send key", BuildSendKey(key), "61 09 D2 01 02 03 04 05 06 07 08", 4},
      {"reader on", BuildReaderSwitch(true), "62 02 02 01", 4},
      {"reader off", BuildReaderSwitch(false), "62 02 02 00", 4},
      {"restart", BuildDeviceCommand(DeviceRestart), "63 01 00", 4},
      {"enter boot", BuildDeviceCommand(DeviceEnterBoot), "63 01 FF", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wire = OnWire(c.request);
    const std::string hex = HexBytes(wire);
    // Frames given without their check byte are compared on the bytes before it.
    EXPECT_EQ(hex.substr(0, c.wire.size()), c.wire);
    // Byte 1 counts the bytes between itself and the check byte, so the whole frame is three
    // longer. The send-key frame has 09 there: one selector and eight key bytes, 12 bytes on the
    // wire.
    EXPECT_EQ(wire.size(), static_cast<std::size_t>(wire[1]) + 3);
    EXPECT_EQ(c.request.reply_length, c.reply_length);
  }
}

// A read reply carries two leading bytes and a check byte around its data, so the lengths are the
// data size plus 3: 8 for the status block gives 11, 32 for a key half or the baud table gives 35.
TEST(WireFrames, ReadBuildersCarryTheBlockReplyLengths) {
  const std::pair<std::uint8_t, std::uint32_t> blocks[] = {
      {BlockStatus, 11},     {BlockVoltage, 4},  {BlockSavedMode, 4}, {BlockKeyIndex, 4},   {BlockBaudIndex, 4},
      {BlockModeOptions, 9}, {BlockKeysLow, 35}, {BlockKeysHigh, 35}, {BlockBaudTable, 35},
  };
  for (auto [selector, length] : blocks) {
    const Request r = BuildRead(selector);
    // Eight characters of hex text cover exactly three bytes: command, length and selector. The
    // check byte is left out of the comparison.
    EXPECT_EQ(HexBytes(OnWire(r)).substr(0, 8), "62 01 " + HexBytes({selector})) << int(selector);
    EXPECT_EQ(r.reply_length, length) << int(selector);
  }
  EXPECT_EQ(BuildRead(0x02).length, 0u);  // the reader switch is not a block
  // An unknown selector gets a reply length of zero instead of a guess.
  EXPECT_EQ(BuildRead(0x77).reply_length, 0u);
}

TEST(WireFrames, StoredBlockWritesCarryThirtyTwoBytesAsStored) {
  DeviceImage image{};
  // The high digit of a byte names its key and the low digit its position, so 0x77 can only be
  // byte 7 of key 7. The speed entries below run on as 0x80 to 0x9F across entry borders.
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 8; ++i) image.Keys[k][i] = static_cast<std::uint8_t>(k * 16 + i);
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 4; ++i) image.Speeds[k].bytes[i] = static_cast<std::uint8_t>(0x80 + k * 4 + i);

  Request high = BuildWriteFromImage(BlockKeysHigh, image);
  // 36 is command, length, selector, 32 data bytes and the check byte; the length byte counts the
  // selector too, hence 33.
  ASSERT_EQ(high.length, 36u);
  EXPECT_EQ(high.bytes[1], 33);
  EXPECT_EQ(high.bytes[3], 0x40);   // key 4, byte 0 first
  EXPECT_EQ(high.bytes[34], 0x77);  // key 7, byte 7 last

  Request table = BuildWriteFromImage(BlockBaudTable, image);
  ASSERT_EQ(table.length, 36u);
  // Data starts at offset 3, and the eight four-byte entries must follow one another without gaps
  // or reordering.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(table.bytes[3 + i], 0x80 + i);
}

TEST(WireSelectors, OptionRuleAndStatusTable) {
  EXPECT_EQ(OptionSelector(OptionPower, false), SetPowerOff);
  EXPECT_EQ(OptionSelector(OptionOutputVoltage, true), SetOutput5V);
  EXPECT_EQ(OptionSelector(OptionTtlLevel, false), SetTtl3V);
  EXPECT_EQ(OptionSelector(OptionLoad, true), SetLoadOn);
  EXPECT_EQ(OptionSelector(OptionPullUp, false), SetPullUpOff);
  // These selectors name stored blocks, and a write to one is acknowledged with its own status;
  // the two lists below cover the key commands and the rest.
  for (std::uint8_t s :
       {BlockSavedMode, BlockKeyIndex, BlockBaudIndex, BlockModeOptions, BlockKeysLow, BlockKeysHigh, BlockBaudTable}) {
    EXPECT_EQ(WriteStatus(s), StatusStored) << int(s);
    EXPECT_TRUE(IsStoredBlock(s));
  }
  EXPECT_EQ(WriteStatus(SelectorSendKey), StatusKey);
  EXPECT_EQ(WriteStatus(SelectorStopKey), StatusKey);
  // Anything that is neither a stored block nor a key command falls back to StatusApplied, even
  // the unknown 0x77. That value needs its explicit type because the elements of a braced list in
  // a range-for must share one type.
  for (std::uint8_t s : {SelectorMode(0), SelectorMode(3), SetPowerOn, SetPullUpOff, std::uint8_t{0x77}}) {
    EXPECT_EQ(WriteStatus(s), StatusApplied) << int(s);
    EXPECT_FALSE(IsStoredBlock(s));
  }
}

// A reply as the link leaves it: the bytes in a zeroed 256-byte buffer, the
// count received and the check-byte verdict.
struct ReplyFixture {
  // `reply` refers to this buffer, so the fixture must outlive any use of it. Bytes past the
  // received count stay zero, which is why acceptance has to look at the count: a missing status
  // byte could otherwise pass for a real zero.
  std::uint8_t buffer[256] = {};
  Reply reply{buffer};
  // `body` without check byte; `crc` false corrupts the check byte.
  ReplyFixture(const Bytes& body, bool crc = true) {
    Bytes b = testsupport::WithCrc(body);
    // XOR with a nonzero value always changes the byte, so the corrupted check byte can never
    // match by chance.
    if (!crc) b.back() ^= 0x5A;
    std::memcpy(buffer, b.data(), b.size());
    reply.received = static_cast<std::uint32_t>(b.size());
    // The verdict is computed from the bytes in the buffer, not taken from `crc`. An empty body
    // leaves just the check byte: the sum runs over no bytes, gives zero and matches, which makes
    // the lone-zero cases below pass the check.
    reply.crc_ok = Crc8::Crc8(buffer, static_cast<std::uint8_t>(b.size() - 1)) == buffer[b.size() - 1];
  }
};

// The total includes the check byte that ReplyFixture adds later, so the body is one shorter:
// Sized(43) returns 42 bytes. A short head is padded with 0x33, a longer one would be cut, and the
// total must be at least 1.
Bytes Sized(std::size_t total_with_crc, Bytes head = {}) {
  head.resize(total_with_crc - 1, 0x33);
  return head;
}

// The kinds differ in strictness. Probes want the exact length and 0x02 0x18 in bytes 4 and 5,
// while the identify checks accept other type bytes. Device commands tolerate extra bytes after
// the status; reader replies need exactly four bytes, and reader-off ignores the reply code.
TEST(WireAcceptance, EachReplyKindByTheTable) {
  using Accept = std::function<bool(const Reply&)>;
  const Bytes typed43 = Sized(43, {0x11, 0x22, 0x00, 0x01, 0x02, 0x18});
  const Bytes typed59 = Sized(59, {0x11, 0x22, 0x00, 0x01, 0x02, 0x18});
  // The index decides the length awaited, 43 for index 0 and 7 for index 1, so it is bound here to
  // give both checks the signature the table needs.
  const Accept identify0 = [](const Reply& r) { return AcceptIdentify(r, 0); };
  const Accept identify1 = [](const Reply& r) { return AcceptIdentify(r, 1); };
  struct Case {
    const char* name;
    Accept accept;
    Bytes body;
    bool crc;
    bool expected;
  } cases[] = {
      {"probe id ok", AcceptProbeIdentify, typed43, true, true},
      {"probe id bad crc", AcceptProbeIdentify, typed43, false, false},
      {"probe id short", AcceptProbeIdentify, Sized(42, {0, 0, 0, 0, 0x02, 0x18}), true, false},
      {"probe id long", AcceptProbeIdentify, Sized(44, {0, 0, 0, 0, 0x02, 0x18}), true, false},
      {"probe id wrong type", AcceptProbeIdentify, Sized(43, {0, 0, 0, 0, 0x02, 0x19}), true, false},
      {"probe boot ok", AcceptProbeBootIdentify, typed59, true, true},
      {"probe boot short", AcceptProbeBootIdentify, Sized(43, {0, 0, 0, 0, 0x02, 0x18}), true, false},
      {"probe boot wrong type", AcceptProbeBootIdentify, Sized(59, {0, 0, 0, 0, 0x18, 0x02}), true, false},
      {"identify ok", identify0, Sized(43, {CmdIdentify}), true, true},
      {"device id ok", identify1, Sized(7, {CmdIdentify}), true, true},
      {"identify short", identify0, Sized(42, {CmdIdentify}), true, false},
      {"identify long", identify0, Sized(44, {CmdIdentify}), true, false},
      {"device id as identify", identify0, Sized(7, {CmdIdentify}), true, false},
      {"identify bad crc", identify0, Sized(43, {CmdIdentify}), false, false},
      // A lone 0x00 (a break in raw mode) has a good check byte.
      {"identify lone zero", identify0, {}, true, false},
      {"device id lone zero", identify1, {}, true, false},
      {"identify code fragment", identify1, {CmdIdentify, 0x00}, true, false},
      {"boot identify ok", AcceptBootIdentify, Sized(59, {CmdBootIdentify}), true, true},
      {"boot identify short", AcceptBootIdentify, Sized(20, {CmdBootIdentify}), true, false},
      {"boot identify bad crc", AcceptBootIdentify, Sized(59, {CmdBootIdentify}), false, false},
      {"boot identify lone zero", AcceptBootIdentify, {}, true, false},
      {"device ack", AcceptDeviceCommand, {ReplyAck, 0x99, StatusAccepted}, true, true},
      {"device ack long", AcceptDeviceCommand, {ReplyAck, 0x99, StatusAccepted, 0x00}, true, true},
      {"device bad crc", AcceptDeviceCommand, {ReplyAck, 0x00, StatusAccepted}, false, false},
      {"device wrong code", AcceptDeviceCommand, {ReplyBootAck, 0x00, StatusAccepted}, true, false},
      {"device wrong status", AcceptDeviceCommand, {ReplyAck, 0x00, StatusApplied}, true, false},
      {"boot start ack", AcceptBootStart, {ReplyBootAck, 0x00, StatusAccepted}, true, true},
      {"boot start wrong code", AcceptBootStart, {ReplyAck, 0x00, StatusAccepted}, true, false},
      // A fragment: its status byte never arrived (0x1B is the check byte of 6A).
      {"device ack fragment", AcceptDeviceCommand, {ReplyAck}, true, false},
      {"boot start fragment", AcceptBootStart, {ReplyBootAck}, true, false},
      {"reader mode ok", AcceptReaderModeSwitch, {ReplyAck, 0x00, StatusApplied}, true, true},
      {"reader mode long", AcceptReaderModeSwitch, {ReplyAck, 0x00, StatusApplied, 0x00}, true, false},
      {"reader mode wrong status", AcceptReaderModeSwitch, {ReplyAck, 0x00, StatusStored}, true, false},
      {"reader on ok", AcceptReaderOn, {ReplyAck, 0x00, StatusKey}, true, true},
      {"reader on wrong status", AcceptReaderOn, {ReplyAck, 0x00, StatusApplied}, true, false},
      {"reader on short", AcceptReaderOn, {ReplyAck, StatusKey}, true, false},
      {"reader off any code", AcceptReaderOff, {0x00, 0x00, 0x00}, true, true},
      {"reader off long", AcceptReaderOff, {ReplyAck, 0x00, StatusKey, 0x00}, true, false},
      {"reader off bad crc", AcceptReaderOff, {ReplyAck, 0x00, StatusKey}, false, false},
      {"key code ok", AcceptKeyCode, Sized(11), true, true},
      {"key code short", AcceptKeyCode, Sized(10), true, false},
      {"key code bad crc", AcceptKeyCode, Sized(11), false, false},
  };
  for (const Case& c : cases) {
    // A named fixture keeps the buffer alive while the check reads the reply, and the case name in
    // the message tells the rows apart.
    ReplyFixture f(c.body, c.crc);
    EXPECT_EQ(c.accept(f.reply), c.expected) << c.name;
  }
}

// Bytes 0 and 1 of a data reply are the converter's: a converter that puts
// its acknowledgement code, zero or anything else there is answered alike.
TEST(WireAcceptance, DataRepliesTakeAnyBytesZeroAndOne) {
  using Accept = std::function<bool(const Reply&)>;
  const struct {
    const char* name;
    Accept accept;
    std::size_t length;
  } kinds[] = {
      {"identify", [](const Reply& r) { return AcceptIdentify(r, 0); }, 43},
      {"device id", [](const Reply& r) { return AcceptIdentify(r, 1); }, 7},
      {"boot identify", AcceptBootIdentify, 59},
      {"probe identify", AcceptProbeIdentify, 43},
      {"probe boot identify", AcceptProbeBootIdentify, 59},
      {"keys block", [](const Reply& r) { return AcceptBlockRead(r, BlockKeysLow); }, 35},
      {"status block", [](const Reply& r) { return AcceptBlockRead(r, BlockStatus); }, 11},
      {"key code", AcceptKeyCode, 11},
  };
  // The pairs include codes that mean something in other replies, so a check that compared byte 0
  // with a command or acknowledgement code would fail here.
  const std::uint8_t heads[][2] = {{0x00, 0x00},        {ReplyAck, 0x01}, {ReplyBootAck, 0xFF}, {CmdBootIdentify, 0x60},
                                   {CmdIdentify, 0x7E}, {0xC3, 0x3C}};
  for (const auto& kind : kinds) {
    for (const auto& head : heads) {
      SCOPED_TRACE(std::string(kind.name) + " " + testsupport::HexBytes({head[0], head[1]}));
      // The six head bytes suit all the kinds at once: they put the type 0x02 0x18 where the
      // probes look for it and exactly fill the seven-byte device id reply once its check byte is
      // added. The temporary fixture lives until the end of the full expression, so its buffer is
      // still valid during the call.
      EXPECT_TRUE(kind.accept(ReplyFixture(Sized(kind.length, {head[0], head[1], 0x00, 0x01, 0x02, 0x18})).reply));
    }
  }
}

TEST(WireAcceptance, BlockReadNeedsTheExactLength) {
  for (std::uint8_t selector : {BlockStatus, BlockSavedMode, BlockModeOptions, BlockKeysLow, BlockBaudTable}) {
    // One byte less and one byte more are both refused although their check bytes are good; the
    // last expectation turns this round, with the right length and a bad check byte.
    const std::uint32_t length = ReadReplyLength(selector);
    SCOPED_TRACE(int(selector));
    EXPECT_TRUE(AcceptBlockRead(ReplyFixture(Sized(length)).reply, selector));
    EXPECT_FALSE(AcceptBlockRead(ReplyFixture(Sized(length - 1)).reply, selector));
    EXPECT_FALSE(AcceptBlockRead(ReplyFixture(Sized(length + 1)).reply, selector));
    EXPECT_FALSE(AcceptBlockRead(ReplyFixture(Sized(length), false).reply, selector));
  }
  // A well-formed reply of four bytes is not enough for a selector that names no block.
  EXPECT_FALSE(AcceptBlockRead(ReplyFixture(Sized(4)).reply, 0x77));
}

// Byte 0 must be the acknowledgement code and byte 2 the status that belongs to the written
// selector, so a reply good for one selector is refused for another: StatusStored passes for the
// saved mode but not for power on.
TEST(WireAcceptance, WriteNeedsCodeAndTheSelectorsStatusNotTheLength) {
  struct Case {
    std::uint8_t selector;
    Bytes body;
    bool crc;
    bool expected;
  } cases[] = {
      {BlockSavedMode, {ReplyAck, 0x00, StatusStored}, true, true},
      {BlockSavedMode, {ReplyAck, 0x00, StatusApplied}, true, false},
      {BlockSavedMode, {ReplyAck, 0x00, StatusStored}, false, false},
      {BlockKeysLow, {ReplyAck, 0x7E, StatusStored, 0x01, 0x02}, true, true},  // byte 1 and length free
      {SetPowerOn, {ReplyAck, 0x00, StatusApplied}, true, true},
      {SetPowerOn, {ReplyAck, 0x00, StatusStored}, true, false},
      {SetPowerOn, {ReplyBootAck, 0x00, StatusApplied}, true, false},
      {SelectorStopKey, {ReplyAck, 0x00, StatusKey}, true, true},
      {SelectorStopKey, {ReplyAck, 0x00, StatusApplied}, true, false},
      {SelectorSendKey, {ReplyAck, 0x00, StatusKey}, true, true},
      {SelectorMode(2), {ReplyAck, 0x00, StatusApplied}, true, true},
  };
  for (const Case& c : cases) {
    ReplyFixture f(c.body, c.crc);
    EXPECT_EQ(AcceptWrite(f.reply, c.selector), c.expected) << HexBytes(c.body) << " for " << int(c.selector);
  }
}

TEST(WireDecoders, StatusBlockFillsFourFieldsOnly) {
  DeviceImage image{};
  // These two fields are not part of the status block. Nonzero values make it visible if the
  // decoder clears or overwrites them.
  image.OutputVoltage = 33;
  image.SavedMode = 4;
  // The first four bytes are mode, key, speed and active options in that order; the four 0xFF
  // bytes after them must leave no trace in the image.
  const std::uint8_t payload[] = {0x03, 0x05, 0x02, 0x81, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(DecodeBlock(BlockStatus, payload, image));
  EXPECT_EQ(image.Mode, 3);
  EXPECT_EQ(image.Key, 5);
  EXPECT_EQ(image.Speed, 2);
  EXPECT_EQ(image.ActiveOptions, 0x81);
  DeviceImage expected{};
  expected.OutputVoltage = 33;
  expected.SavedMode = 4;
  expected.Mode = 3;
  expected.Key = 5;
  expected.Speed = 2;
  expected.ActiveOptions = 0x81;
  // Comparing the whole image catches a write to a field that the single expectations above do not
  // name.
  EXPECT_EQ(std::memcmp(&image, &expected, sizeof image), 0);
}

TEST(WireDecoders, SavedModeMapping) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 1}, {7, 1}, {0x0E, 1}, {0x0D, 5}, {0x0C, 4}, {0xF8, 0},
  };
  // The listed cases fit a rule that keeps the low three bits and turns the results 6 and 7 into
  // mode 1: 0x0D gives 5, 0x0E gives 6 and so 1, 0xF8 gives 0.
  for (auto [byte, mode] : cases) EXPECT_EQ(SavedModeFromByte(byte), mode) << int(byte);
}

TEST(WireDecoders, KeyBlocksKeepTheWireByteOrderAndTheirHalf) {
  DeviceImage image{};
  // The fills mark what the decoder must leave alone: keys 0 to 3 keep 0xEE and the reader key
  // keeps 0xDD when only the high half arrives.
  for (auto& key : image.Keys) key.fill(0xEE);
  image.ReaderKey.fill(0xDD);
  std::uint8_t payload[32];
  for (int i = 0; i < 32; ++i) payload[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(DecodeBlock(BlockKeysHigh, payload, image));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(image.Keys[k], KeyCode({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(image.Keys[4], KeyCode({0, 1, 2, 3, 4, 5, 6, 7}));
  // Key 7 is the fourth key of the block, so its last byte is payload byte 3 * 8 + 7 = 31.
  EXPECT_EQ(image.Keys[7][7], 31);
  EXPECT_EQ(image.ReaderKey[0], 0xDD);
}

TEST(WireDecoders, IdentificationPayloads) {
  // MainInfo is a plain copy of reply bytes 2..41.
  Bytes body(42);
  // Body byte i holds i + 1 and the copy starts at reply byte 2, so info byte 0 is 3 and info byte
  // i is i + 3.
  for (int i = 0; i < 42; ++i) body[i] = static_cast<std::uint8_t>(i + 1);
  ReplyFixture main(body);
  InfoBlock info{};
  DecodeMainInfo(main.reply, info);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(info.bytes[i], i + 3);

  std::uint8_t p[56];
  for (int i = 0; i < 56; ++i) p[i] = static_cast<std::uint8_t>(0x80 + i);
  InfoBlock boot{};
  DecodeBootInfo(p, boot);
  // The boot payload is rearranged, not copied straight. Bytes 0 to 7 stay in place, the next four
  // come from every second byte between 16 and 22, and from 12 on the source is 16 further along,
  // so info byte 39 is payload byte 55, the last one. Payload bytes 8 to 15 are among those left
  // out.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(boot.bytes[i], 0x80 + i);
  EXPECT_EQ(boot.bytes[8], 0x80 + 16);
  EXPECT_EQ(boot.bytes[9], 0x80 + 18);
  EXPECT_EQ(boot.bytes[10], 0x80 + 20);
  EXPECT_EQ(boot.bytes[11], 0x80 + 22);
  for (int i = 12; i < 40; ++i) EXPECT_EQ(boot.bytes[i], 0x80 + 16 + i);

  // The four id bytes follow the two leading bytes and keep their wire order. The first of them is
  // zero here, so it must not be skipped.
  ReplyFixture id({0x6A, 0x00, 0x00, 0x1F, 0xA0, 0x05});
  std::uint8_t device_id[4];
  DecodeDeviceId(id.reply, device_id);
  EXPECT_EQ(HexBytes(Bytes(device_id, device_id + 4)), "00 1F A0 05");
}

}  // namespace

namespace {

// Keeps the text of every traced event.
class TraceLines : public FrameTrace::Observer {
 public:
  // The object registers itself and withdraws in its destructor, before `lines` is destroyed, so
  // no event can reach a vector that is gone.
  TraceLines() { FrameTrace::Install(this); }
  ~TraceLines() override { FrameTrace::Install(nullptr); }
  // The event is turned into text at once, so the test does not depend on anything the event
  // refers to after the call.
  void OnEvent(const FrameTrace::Event& event) override { lines.push_back(FrameTrace::FormatEvent(event)); }
  std::vector<std::string> lines;
};

}  // namespace

// A reply the link found whole and good but its step refused: the trace
// says why, as the link already says it for a bad check byte or length.
TEST(WireAcceptance, TheTraceNamesWhyAGoodReplyWasRefused) {
  // The observer has to be installed before the first acceptance call, or that refusal would be
  // missed.
  TraceLines trace;
  EXPECT_FALSE(AcceptDeviceCommand(ReplyFixture({ReplyAck, 0x00, StatusApplied}).reply));
  EXPECT_FALSE(AcceptBootStart(ReplyFixture({ReplyAck, 0x00, StatusAccepted}).reply));
  EXPECT_FALSE(AcceptProbeIdentify(ReplyFixture(Sized(43, {0, 0, 0, 0, 0x02, 0x19})).reply));
  // Five calls leave three lines: a bad check byte adds none here because the link already reports
  // it, and the accepted reply below has nothing to explain.
  EXPECT_FALSE(AcceptDeviceCommand(ReplyFixture({ReplyAck, 0x00, StatusAccepted}, false).reply));
  EXPECT_TRUE(AcceptDeviceCommand(ReplyFixture({ReplyAck, 0x00, StatusAccepted}).reply));
  // This must be an ASSERT, since the lines below index the vector and would read past its end if
  // a refusal had not been traced. The lines come in call order: wrong status, wrong reply code,
  // wrong type bytes.
  ASSERT_EQ(trace.lines.size(), 3u);
  EXPECT_NE(trace.lines[0].find("rejected: status 0xA1, 0x00 awaited"), std::string::npos) << trace.lines[0];
  EXPECT_NE(trace.lines[1].find("rejected: reply code 0x6A, 0xFA awaited"), std::string::npos) << trace.lines[1];
  EXPECT_NE(trace.lines[2].find("rejected: bytes 4-5 are 0x02 0x19"), std::string::npos) << trace.lines[2];
}
