// The link over a real pseudo-terminal, the test playing the device: complete,
// short, missing, long and corrupted replies; open and timeout rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "link/comport.h"
#include "link/crc8.h"
#include "link/interrupt.h"
#include "link/link_table.h"
#include "support/ports/pty_pair.h"

namespace {

using namespace Threadhandler;
using Clock = std::chrono::steady_clock;

// Appends the check byte the way a device ends its frames: a CRC-8 over all bytes before it. The
// length goes to the CRC as one byte, so the input must stay at 255 bytes or fewer.
std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> bytes) {
  bytes.push_back(Crc8::Crc8(bytes.data(), static_cast<std::uint8_t>(bytes.size())));
  return bytes;
}

// Each test gets its own pseudo-terminal, link table and reply buffer. The interrupt flag is
// shared by the whole process, so SetUp clears what an earlier test may have raised. TearDown
// closes the link while the pseudo-terminal and the table still exist, since members are destroyed
// after it.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Interrupt::Clear();
    AttachReplyBuffer(buffer_);
    buffer_.fill(0);
    SetBridgeKind(1);
  }
  void TearDown() override { CloseLink(); }

  // Sends a request and answers it from the device side with `reply`
  // (possibly in pieces), then receives.
  void Exchange(const std::vector<std::uint8_t>& reply, std::uint32_t expected) {
    // The last byte is a place for the check byte: SendFrame puts it there, and the device sees 62
    // 01 00 2E.
    std::uint8_t frame[4] = {0x62, 0x01, 0x00, 0x00};
    ExpectReplyLength(expected);
    ASSERT_TRUE(SendFrame(frame, 4));
    // The device takes the whole request before it answers, and the answer is written before
    // ReceiveFrame starts. A complete reply is therefore already waiting, and a read runs into the
    // timeout just when bytes are missing.
    EXPECT_EQ(pty_.DeviceRead(4), (std::vector<std::uint8_t>{0x62, 0x01, 0x00, 0x2E}));
    if (!reply.empty()) pty_.DeviceWrite(reply);
    ReceiveFrame();
  }

  testsupport::PtyPair pty_;
  ScopedLinkTable links_{1};
  ReplyBytes buffer_{};
};

TEST_F(LinkTest, FullReplyAndFlippedBit) {
  ASSERT_TRUE(OpenLink(pty_.PortPath()));
  const auto reply = WithCrc({0x62, 0x00, 3, 5, 2, 0x81, 0xFF, 0xFF, 0xFF, 0xFF});
  Exchange(reply, 11);
  const setting_comport_t& s = ActiveLink().settings;
  EXPECT_EQ(s.read_ok, 1);
  EXPECT_EQ(s.crc_ok, 1);
  EXPECT_EQ(s.received_len, 11u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer_.data(), buffer_.data() + 11), reply);

  // The bits lie in the first byte, in the second (13 is byte 1, bit 5) and in the check byte
  // itself (87 is byte 10, bit 7, the last of 88). A bad check byte does not shorten the frame:
  // all 11 bytes still count as received.
  for (int bit : {0, 13, 87}) {
    auto bad = reply;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    Exchange(bad, 11);
    EXPECT_EQ(ActiveLink().settings.crc_ok, 0) << "bit " << bit;
    EXPECT_EQ(ActiveLink().settings.received_len, 11u);
  }
}

TEST_F(LinkTest, ShortReplyThenSilenceAndNoReplyAtAll) {
  ASSERT_TRUE(OpenLink(pty_.PortPath()));
  // Five of eleven bytes arrive and nothing follows, so the read ends by its timeout and keeps
  // what it has. read_ok means that something came; whether the reply is whole shows in
  // received_len.
  Exchange({1, 2, 3, 4, 5}, 11);
  EXPECT_EQ(ActiveLink().settings.read_ok, 1) << "a partial frame still counts as data";
  EXPECT_EQ(ActiveLink().settings.received_len, 5u);

  const auto t0 = Clock::now();
  Exchange({}, 11);
  EXPECT_EQ(ActiveLink().settings.read_ok, 0);
  EXPECT_EQ(ActiveLink().settings.crc_ok, 0);
  EXPECT_EQ(ActiveLink().settings.received_len, 0u);
  // The bound lies a little under the 50 ms timeout, leaving room for timer rounding.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(45)) << "waits out the read timeout";
}

TEST_F(LinkTest, ThirtyThreeBytesInTwoChunks) {
  ASSERT_TRUE(OpenLink(pty_.PortPath()));
  std::vector<std::uint8_t> reply(32);
  // The values run from 0 to 217 in steps of 7, so each byte differs from the others and still
  // fits in eight bits. The check byte makes it 33.
  for (int i = 0; i < 32; ++i) reply[i] = static_cast<std::uint8_t>(i * 7);
  reply = WithCrc(reply);
  Exchange(reply, 33);
  EXPECT_EQ(ActiveLink().settings.received_len, 33u);
  EXPECT_EQ(ActiveLink().settings.crc_ok, 1);
  // More than expected arrives: only the expected bytes are taken.
  Exchange(WithCrc({0x6A, 0, 0xA5, 0x10}), 4);
  // Five bytes were sent, four and their check byte. The fifth stays unread, so the check result
  // says nothing here and is not tested.
  EXPECT_EQ(ActiveLink().settings.received_len, 4u);
}

// The last byte received is taken as the check byte over those before it. With a single byte there
// are none, and the CRC of nothing is 0: 0x00 passes and 0x6A fails. A caller must therefore
// compare received_len as well as crc_ok.
TEST_F(LinkTest, OneByteReplyChecksOverZeroBytes) {
  ASSERT_TRUE(OpenLink(pty_.PortPath()));
  Exchange({0x00}, 4);
  EXPECT_EQ(ActiveLink().settings.crc_ok, 1);
  Exchange({0x6A}, 4);
  EXPECT_EQ(ActiveLink().settings.crc_ok, 0);
}

TEST_F(LinkTest, ReplyThatHasArrivedCostsNoTimeout) {
  ASSERT_TRUE(SetLinkTimeout(std::chrono::milliseconds(50)) == false);  // closed: not applied, but kept
  EXPECT_EQ(ActiveLink().settings.timeout_ms, 50u);
  EXPECT_FALSE(SetLinkTimeout(std::chrono::seconds(2)));
  EXPECT_EQ(ActiveLink().settings.timeout_ms, 2000u) << "kept for the next open";
  ASSERT_TRUE(OpenLink(pty_.PortPath()));
  const auto t0 = Clock::now();
  // The read must return as soon as the fourth byte is in, although the timeout kept from before
  // the open is 2000 ms.
  Exchange(WithCrc({0x6A, 0x00, 0xA1}), 4);
  EXPECT_EQ(ActiveLink().settings.crc_ok, 1);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000)) << "a 2000 ms timeout must not be waited out";
}

TEST_F(LinkTest, OpenOnOpenLinkReopensAndCloseIsSafeTwice) {
  ASSERT_TRUE(OpenLink(pty_.PortPath()));
  const Comport::ComHandle first = ActiveLink().handle;
  ASSERT_TRUE(OpenLink(pty_.PortPath()));
  EXPECT_NE(ActiveLink().handle, Comport::kNoHandle);
  // The first descriptor was closed before the second open (the lowest free
  // number is reused).
  EXPECT_EQ(ActiveLink().handle, first);
  CloseLink();
  CloseLink();
  EXPECT_EQ(ActiveLink().settings.is_open, 0);
  // Closing a slot that holds no handle counts as success.
  Comport::ComHandle h = Comport::kNoHandle;
  EXPECT_EQ(Comport::CloseComPort(h), 0);
}

// For bridge kind 1 a control line that cannot be set is not an error, whether the port is closed
// or refuses the request. Kind 7 reports the same refusal on the same open port.
TEST_F(LinkTest, ControlLineOfRtsBridgeNeverFailsAndOthersDo) {
  SetBridgeKind(1);
  EXPECT_TRUE(SetControlLine(true)) << "closed port";
  ASSERT_TRUE(OpenLink(pty_.PortPath()));
  EXPECT_TRUE(SetControlLine(true)) << "a pseudo-terminal refuses RTS";
  SetBridgeKind(7);
  EXPECT_FALSE(SetControlLine(true));
}

TEST_F(LinkTest, OpenFailuresKeepTheReason) {
  EXPECT_FALSE(OpenLink("/nonexistent/port"));
  EXPECT_EQ(ActiveLink().settings.is_open, 0);
  EXPECT_EQ(Comport::LastOpenError(), Comport::OpenError::NotFound);
  EXPECT_FALSE(OpenLink(""));
  // A bare name gets /dev/ put in front, while an absolute path is left as it is.
  EXPECT_EQ(Comport::DevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(Comport::DevicePath("/tmp/x"), "/tmp/x");
}

TEST_F(LinkTest, ClosedPortReceivesNothingAtOnce) {
  // The 9 is a marker. On a closed port the length keeps its old value, so received_len has a
  // meaning only after read_ok has been looked at.
  ActiveLink().settings.received_len = 9;
  ExpectReplyLength(4);
  ReceiveFrame();
  EXPECT_EQ(ActiveLink().settings.read_ok, 0);
  EXPECT_EQ(ActiveLink().settings.received_len, 9u) << "untouched";
}

TEST_F(LinkTest, UnplugAndEngineStopEndAReadAtOnce) {
  ASSERT_TRUE(OpenLink(pty_.PortPath()));
  ASSERT_TRUE(SetLinkTimeout(std::chrono::seconds(5)));
  // The interrupt is raised from a second thread while the main one sits in a read of up to five
  // seconds. Returning within two shows that the interrupt ended it, not the timeout.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Interrupt::Raise();
  });
  auto t0 = Clock::now();
  ExpectReplyLength(4);
  ReceiveFrame();
  stopper.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(ActiveLink().settings.read_ok, 0);
  // A flag left raised could end the next read too and hide whether unplugging does.
  Interrupt::Clear();

  pty_.Unplug();
  t0 = Clock::now();
  ReceiveFrame();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(ActiveLink().settings.read_ok, 0);
  std::uint8_t frame[3] = {0x60, 0x01, 0x00};
  EXPECT_FALSE(SendFrame(frame, 3)) << "writes to an unplugged port fail";
}

}  // namespace

namespace {

TEST_F(LinkTest, TheTailOfABrokenReplyIsNotTakenForTheNextOne) {
  ASSERT_TRUE(OpenLink(pty_.PortPath()));
  const auto reply = WithCrc({0x6A, 0x00, 0xA5});
  // Noise ahead of the reply: the expected four bytes are noise and the
  // reply's head; its tail stays behind.
  std::vector<std::uint8_t> noisy = {0x55, 0xAA, 0x13};
  // Seven bytes are sent: 55 AA 13 6A 00 A5 and the check byte. The link reads the first four and
  // leaves three behind, which stale_input records.
  std::copy(reply.begin(), reply.end(), std::back_inserter(noisy));
  Exchange(noisy, 4);
  EXPECT_EQ(ActiveLink().settings.crc_ok, 0);
  EXPECT_EQ(ActiveLink().settings.stale_input, 1);
  // The retry: only its own reply may be read.
  Exchange(reply, 4);
  EXPECT_EQ(ActiveLink().settings.crc_ok, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer_.data(), buffer_.data() + 4), reply);
  EXPECT_EQ(ActiveLink().settings.stale_input, 0);
}

}  // namespace
