// The bridge's chips and USB/IP framing without a kernel: what the log says
// for the register values the drivers write, the CP2102N's configuration
// and latch, the event-mode escape, and commands split across reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/usb-bridge/chips.h"
#include "tools/usb-bridge/usbip.h"

namespace usbbridge {
namespace {

using Request = usbbridge::Setup;  // gtest's Test has a Setup of its own

// Fills a setup packet in wire order. The direction is bit 7 of `type`, so despite the name the
// tests also build IN requests with it, such as 0xC0 or 0x80; 0x40 addresses the device and 0x41
// an interface.
Request Out(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
            std::uint16_t length = 0) {
  return Request{type, request, value, index, length};
}

class ChipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array. Each test
    // gets a directory, and so a log, of its own.
    char dir[] = "/tmp/usb-bridge-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    std::string error;
    ASSERT_TRUE(log_.Open(dir_ + "/log", error)) << error;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // Reads the log through a second stream while log_ still has it open. This works because Write
  // flushes after each line. An empty log gives an empty string.
  std::string LastLine() const {
    std::ifstream in(dir_ + "/log");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
  }

  std::string dir_;
  EventLog log_;
};

// Register values the ch341 driver writes for each rate, worked out by hand
// from its divisor rule; the doubled base clock (prescaler bit 2) holds
// divisors from 256 up.
TEST_F(ChipTest, Ch340LogsTheRateTheDriverSetAndTheRateItRuns) {
  // 0x82 with 0xD9 is a divisor of 256 - 217 = 39 on 48 MHz / 64 = 750 kHz, which gives 19230.769.
  // With the doubled clock, 0x87 with 0xC7 is 512 - 199 = 313 on 12 MHz, which gives 38338.658.
  const struct {
    std::uint8_t prescaler, divisor;
    int baud;
    double actual;
  } cases[] = {
      {0x80, 0xD9, 300, 300.481},     {0x81, 0xB2, 1200, 1201.923},     {0x86, 0xC7, 4800, 4792.332},
      {0x82, 0xB2, 9600, 9615.385},   {0x82, 0xD9, 19200, 19230.769},   {0x87, 0xC7, 38400, 38338.658},
      {0x83, 0x98, 57600, 57692.308}, {0x83, 0xCC, 115200, 115384.615},
  };
  Chip chip(Model::Ch340, "1", log_);
  for (const auto& c : cases) {
    // The divisor travels in the high byte and the prescaler in the low one: 0xD9 and 0x82 make
    // 0xD982.
    const std::uint16_t index = static_cast<std::uint16_t>(c.divisor << 8 | c.prescaler);
    ASSERT_FALSE(chip.Control(Out(0x40, 0x9A, 0x1312, index), {}).stall);
    const std::string line = LastLine();
    // The comma closes the number, so that a logged 3000 cannot pass for the expected 300.
    EXPECT_NE(line.find("\"kind\":\"baud\",\"baud\":" + std::to_string(c.baud) + ","), std::string::npos) << line;
    const std::size_t at = line.find("\"actual\":");
    ASSERT_NE(at, std::string::npos) << line;
    // The 9 skips the characters of "actual": with its quotes and colon; strtod then stops by
    // itself at the first character that is not part of the number.
    EXPECT_NEAR(std::strtod(line.c_str() + at + 9, nullptr), c.actual, 0.01) << line;
  }
}

TEST_F(ChipTest, LineFormatsOfBothChips) {
  // On the CP210x the high byte is the data bits, the next digit the parity and the last the stop
  // bits: 0x0721 is 7, even, 1.5. On the CH340 the low byte of the index decides: 0xCE ends in
  // binary 1110, whose low two bits 10 mean 7 data bits, 0x04 two stop bits, and 0x08 without 0x10
  // odd parity.
  const struct {
    Model model;
    std::uint16_t value, index;
    const char* logged;
  } cases[] = {
      {Model::Ch340, 0x2518, 0x00C3, "\"data_bits\":8,\"parity\":\"none\",\"stop_bits\":1"},
      {Model::Ch340, 0x2518, 0x00DB, "\"data_bits\":8,\"parity\":\"even\",\"stop_bits\":1"},
      {Model::Ch340, 0x2518, 0x00CE, "\"data_bits\":7,\"parity\":\"odd\",\"stop_bits\":2"},
      {Model::Cp2102n, 0x0800, 0, "\"data_bits\":8,\"parity\":\"none\",\"stop_bits\":1"},
      {Model::Cp2102n, 0x0721, 0, "\"data_bits\":7,\"parity\":\"even\",\"stop_bits\":1.5"},
      {Model::Cp2102n, 0x0812, 0, "\"data_bits\":8,\"parity\":\"odd\",\"stop_bits\":2"},
  };
  for (const auto& c : cases) {
    Chip chip(c.model, "1", log_);
    const Request s = c.model == Model::Ch340 ? Out(0x40, 0x9A, c.value, c.index) : Out(0x41, 0x03, c.value, 0);
    ASSERT_FALSE(chip.Control(s, {}).stall);
    EXPECT_NE(LastLine().find(c.logged), std::string::npos) << LastLine();
  }
}

TEST_F(ChipTest, Cp2102nConfigurationSaysWhereGpio3Goes) {
  for (const Model m : {Model::Cp2102n, Model::Cp2102nGpio3Alt}) {
    Chip chip(m, "1", log_);
    const ControlReply r = chip.Control(Out(0xC0, 0xFF, 0x000E, 0, 0x2A6), {});
    // 0x2A6 is 678 bytes, so a reply of the full length also makes the fixed offsets below, up to
    // 600, valid to read.
    ASSERT_EQ(r.data.size(), 0x2A6u);
    EXPECT_EQ(r.data[2], 1) << "configuration version";
    EXPECT_TRUE(r.data[581] & 0x40) << "GPIO3 push-pull";
    // GPIO3 is push-pull on both models; only bit 5 of this byte tells them apart, and it has to
    // agree with what the latch test below expects.
    EXPECT_EQ((r.data[600] >> 5) & 1, m == Model::Cp2102nGpio3Alt ? 1 : 0) << "GPIO3 alternate function";
  }
}

TEST_F(ChipTest, LatchWritesReachOnlyPinsThatFollowTheLatch) {
  // Seven pins high are 127, and clearing bit 3 leaves 127 - 8 = 119. Where GPIO3 has its
  // alternate function the latch stays 127 and the bit is logged as ignored. Port 1 of the CP2105
  // starts at 7 and loses bit 0, giving 6; port 0 starts at 3 and has no pin for mask 4. The
  // closing brace in two of the strings proves that no "ignored" field follows.
  const struct {
    Model model;
    Request setup;
    std::vector<std::uint8_t> data;
    const char* logged;
  } cases[] = {
      // CP2102N: state and mask in the index; every pin high after reset.
      {Model::Cp2102n, Out(0x40, 0xFF, 0x37E1, 0x0008), {}, "\"latch\":119,\"mask\":8,\"state\":0}"},
      {Model::Cp2102nGpio3Alt,
       Out(0x40, 0xFF, 0x37E1, 0x0008),
       {},
       "\"latch\":127,\"mask\":8,\"state\":0,\"ignored\":8"},
      // CP2105: mask then state, on the interface in the index.
      {Model::Cp2105, Out(0x41, 0xFF, 0x37E1, 1, 2), {0x01, 0x00}, "\"port\":1,\"latch\":6,\"mask\":1,\"state\":0}"},
      {Model::Cp2105,
       Out(0x41, 0xFF, 0x37E1, 0, 2),
       {0x04, 0x00},
       "\"port\":0,\"latch\":3,\"mask\":4,\"state\":0,\"ignored\":4"},
  };
  for (const auto& c : cases) {
    Chip chip(c.model, "1", log_);
    ASSERT_FALSE(chip.Control(c.setup, c.data).stall);
    EXPECT_NE(LastLine().find(c.logged), std::string::npos) << LastLine();
  }
}

TEST_F(ChipTest, EventModeEscapesItsCharacterAndIsOffByDefault) {
  Chip chip(Model::Cp2102n, "1", log_);
  const std::uint8_t data[] = {0x01, 0xEC, 0x02};
  std::deque<std::uint8_t> q;
  chip.ToHost(0, data, sizeof data, q);
  EXPECT_EQ(std::vector<std::uint8_t>(q.begin(), q.end()), (std::vector<std::uint8_t>{0x01, 0xEC, 0x02}));
  // Request 0x15 makes 0xEC the event character. From then on a 0xEC in the data is followed by
  // 0x00, so that the driver can tell it from the start of an event.
  ASSERT_FALSE(chip.Control(Out(0x41, 0x15, 0x00EC, 0), {}).stall);
  q.clear();
  chip.ToHost(0, data, sizeof data, q);
  EXPECT_EQ(std::vector<std::uint8_t>(q.begin(), q.end()), (std::vector<std::uint8_t>{0x01, 0xEC, 0x00, 0x02}));
}

TEST_F(ChipTest, ClassRequestsAndMissingInterfacesStall) {
  Chip chip(Model::Cp2102n, "1", log_);
  EXPECT_TRUE(chip.Control(Out(0x21, 0x20, 0, 0, 7), {}).stall);
  EXPECT_TRUE(chip.Control(Out(0xC1, 0x08, 0, 1, 1), {}).stall) << "a CP2102N has one interface";
  EXPECT_TRUE(chip.Control(Out(0x80, 0x06, 0x0600, 0, 10), {}).stall) << "no device qualifier at full speed";
  // The reply is as long as the descriptor, not the 255 bytes asked for: a length of 4, type 3,
  // and the serial "1" as one UTF-16 unit, low byte first.
  const ControlReply serial = chip.Control(Out(0x80, 0x06, 0x0303, 0x0409, 255), {});
  EXPECT_EQ(serial.data, (std::vector<std::uint8_t>{4, 3, '1', 0}));
}

std::vector<std::uint8_t> Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Builds a USB/IP command header, big-endian throughout. `word5` is the number of the request to
// cancel in an unlink; `length` is the size of a submit's buffer. The rest is zero padding up to
// the fixed header size.
std::vector<std::uint8_t> Header(std::uint32_t command, std::uint32_t seq, std::uint32_t dir, std::uint32_t ep,
                                 std::uint32_t word5, std::uint32_t length) {
  std::vector<std::uint8_t> h;
  for (const std::uint32_t w : {command, seq, 0x10002u, dir, ep, word5, length})
    for (const std::uint8_t b : Be32(w)) h.push_back(b);
  h.resize(kHeaderSize, 0);
  return h;
}

TEST(UsbipFraming, CommandsSplitAcrossReadsComeWholeAndInOrder) {
  std::vector<std::uint8_t> stream = Header(kCmdSubmit, 7, kDirOut, 2, 0, 3);
  stream.insert(stream.end(), {0xAA, 0xBB, 0xCC});
  const std::vector<std::uint8_t> unlink = Header(kCmdUnlink, 8, kDirOut, 0, 7, 0);
  stream.insert(stream.end(), unlink.begin(), unlink.end());

  std::vector<std::uint8_t> buffer;
  std::vector<Command> got;
  std::string error;
  // One byte at a time tries every possible split. A command that is still incomplete must give
  // neither a result nor an error, hence the check of `error` after each byte.
  for (const std::uint8_t b : stream) {
    buffer.push_back(b);
    while (std::optional<Command> c = TakeCommand(buffer, error)) got.push_back(*c);
    ASSERT_TRUE(error.empty()) << error;
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].seqnum, 7u);
  EXPECT_EQ(got[0].ep, 2u);
  EXPECT_EQ(got[0].data, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(got[1].command, kCmdUnlink);
  EXPECT_EQ(got[1].unlink_seqnum, 7u);
  // The three data bytes must leave the buffer together with their header, or they would be read
  // as the start of the unlink.
  EXPECT_TRUE(buffer.empty());

  buffer = Header(9, 1, 0, 0, 0, 0);
  EXPECT_FALSE(TakeCommand(buffer, error));
  EXPECT_FALSE(error.empty()) << "an unknown command is a broken stream";
}

TEST(UsbipFraming, RepliesCarryTheStatusAndOnlyInData) {
  Command in;
  in.command = kCmdSubmit;
  in.seqnum = 5;
  in.direction = kDirIn;
  const std::vector<std::uint8_t> r = RetSubmit(in, kStatusStall, {1, 2}, 0);
  ASSERT_EQ(r.size(), kHeaderSize + 2);
  EXPECT_EQ(std::vector<std::uint8_t>(r.begin(), r.begin() + 8), (std::vector<std::uint8_t>{0, 0, 0, 3, 0, 0, 0, 5}));
  // Bytes 20 to 23 are the status, here -32 (EPIPE) in two's complement, and 24 to 27 the actual
  // length, 2. The unlink reply further down carries -104 (ECONNRESET) in the same place.
  EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 20, r.begin() + 28),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xE0, 0, 0, 0, 2}));
  Command out = in;
  out.direction = kDirOut;
  const std::vector<std::uint8_t> o = RetSubmit(out, 0, {}, 64);
  // An OUT reply is a header alone; the 64 bytes taken are reported only as a length, whose lowest
  // byte is byte 27.
  ASSERT_EQ(o.size(), kHeaderSize);
  EXPECT_EQ(o[27], 64) << "actual length of an OUT transfer";
  const std::vector<std::uint8_t> u = RetUnlink(in, kStatusUnlinked);
  EXPECT_EQ(std::vector<std::uint8_t>(u.begin() + 20, u.begin() + 24),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0x98}));
}

}  // namespace
}  // namespace usbbridge
