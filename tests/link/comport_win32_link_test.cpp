// The Win32 serial back end and the link over a real COM port: wine maps it
// to the pseudo-terminal of a Linux converter, which answers at 19200 baud
// and misbehaves on command. Complete, short, corrupted, noisy and missing
// replies; the open rules; the engine stop and the unplugged converter
// ending a read.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "link/comport.h"
#include "link/interrupt.h"
#include "link/link_table.h"
#include "support/converter/sim_fixture.h"

namespace {

using namespace Threadhandler;

// Wine's own export; absent on Windows.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
using Clock = std::chrono::steady_clock;
using testsupport::HexBytes;
using testsupport::WithCrc;

class ComportWin32 : public testsupport::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    if (HasFatalFailure()) return;
    Interrupt::Clear();
    ASSERT_TRUE(CreateLinkTable(1));
    AttachReplyBuffer(buffer_);
    SetBridgeKind(1);
    // The converter is another process behind wine's serial layer: on a busy
    // machine its reply can take longer than the tool's 50 ms. Where a test
    // expects bytes, it waits long enough for them; the timing rules have
    // their own tests.
    SetLinkTimeout(kPatient);
  }
  void TearDown() override {
    CloseLink();
    DestroyLinkTable();
    Interrupt::Clear();
    SimFixture::TearDown();
  }

  // Reads block `selector` and receives `expected` bytes of its reply.
  void ReadBlock(std::uint8_t selector, std::uint32_t expected) {
    buffer_.fill(0);
    std::uint8_t frame[4] = {0x62, 0x01, selector, 0x00};
    ExpectReplyLength(expected);
    ASSERT_TRUE(SendFrame(frame, 4));
    ReceiveFrame();
  }

  const setting_comport_t& Link() { return ActiveLink().settings; }

  static constexpr std::chrono::milliseconds kPatient{1000};
  ReplyBytes buffer_{};
};

TEST_F(ComportWin32, CompleteRepliesInOneChunkAndInTwo) {
  zorbin_sim::DeviceState s = sim().State();
  s.key = 5;
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 8; ++i) s.keys[k][i] = static_cast<std::uint8_t>(0x11 * k + i);
  sim().SetState(s);
  ASSERT_TRUE(OpenLink(LinkPath()));

  ReadBlock(0x13, 4);
  EXPECT_EQ(Link().read_ok, 1);
  EXPECT_EQ(Link().crc_ok, 1);
  EXPECT_EQ(Link().received_len, 4u);
  EXPECT_EQ(buffer_[2], 5);

  // 35 bytes: a chunk of 32 and one of 3.
  ReadBlock(0x43, 35);
  EXPECT_EQ(Link().crc_ok, 1);
  EXPECT_EQ(Link().received_len, 35u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer_.data() + 2, buffer_.data() + 10),
            std::vector<std::uint8_t>(s.keys[0].begin(), s.keys[0].end()));

  const auto log = sim().Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(HexBytes(log[0].frame), HexBytes(WithCrc({0x62, 0x01, 0x13})));
  EXPECT_TRUE(log[0].crc_ok);
}

TEST_F(ComportWin32, ShortCorruptedAndMissingReplies) {
  ASSERT_TRUE(OpenLink(LinkPath()));
  sim().TruncateNext(1, 2);
  ReadBlock(0x13, 4);
  EXPECT_EQ(Link().read_ok, 1) << "a partial frame still counts as data";
  EXPECT_EQ(Link().received_len, 2u);
  EXPECT_EQ(Link().crc_ok, 0);

  sim().CorruptNext(1);
  ReadBlock(0x13, 4);
  EXPECT_EQ(Link().read_ok, 1);
  EXPECT_EQ(Link().received_len, 4u);
  EXPECT_EQ(Link().crc_ok, 0);

  sim().Silence(true);
  ReadBlock(0x13, 4);
  EXPECT_EQ(Link().read_ok, 0);
  EXPECT_EQ(Link().received_len, 0u);
  EXPECT_EQ(Link().crc_ok, 0);

  sim().Silence(false);
  ReadBlock(0x13, 4);
  EXPECT_EQ(Link().crc_ok, 1);
  EXPECT_EQ(sim().Log().size(), 4u) << "every request went out once";
}

TEST_F(ComportWin32, TheTailOfANoisyReplyIsNotTakenForTheNextOne) {
  ASSERT_TRUE(OpenLink(LinkPath()));
  // Noise ahead of the reply: the four bytes read are noise and the reply's
  // head; its tail stays in the port's queue.
  sim().NoiseNext(1);
  ReadBlock(0x13, 4);
  EXPECT_EQ(Link().crc_ok, 0);
  EXPECT_EQ(Link().stale_input, 1);
  ReadBlock(0x13, 4);
  EXPECT_EQ(Link().crc_ok, 1);
  EXPECT_EQ(buffer_[0], 0x62);
  EXPECT_EQ(Link().stale_input, 0);
}

// Under wine a read that asks for more bytes than arrive waits out its whole
// timeout even when bytes came (Windows returns with what is there). The back
// end asks for exactly the bytes still missing, so on both a complete reply
// ends the read as soon as it is in.
TEST_F(ComportWin32, ReplyThatHasArrivedCostsNoTimeout) {
  ASSERT_TRUE(OpenLink(LinkPath()));
  ASSERT_TRUE(SetLinkTimeout(std::chrono::seconds(5)));
  const auto t0 = Clock::now();
  for (int i = 0; i < 3; ++i) {
    ReadBlock(0x13, 4);
    ASSERT_EQ(Link().crc_ok, 1);
  }
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(5000)) << "three replies, not one timeout";
}

TEST_F(ComportWin32, EngineStopEndsAReadAndRefusesWrites) {
  ASSERT_TRUE(OpenLink(LinkPath()));
  sim().Silence(true);
  ASSERT_TRUE(SetLinkTimeout(std::chrono::seconds(20)));
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Interrupt::Raise();
  });
  const auto t0 = Clock::now();
  ReadBlock(0x13, 4);
  stopper.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10)) << "the 20 s read timeout was not waited out";
  EXPECT_EQ(Link().read_ok, 0);
  std::uint8_t frame[4] = {0x62, 0x01, 0x13, 0x00};
  EXPECT_FALSE(SendFrame(frame, 4));
  Interrupt::Clear();
  sim().Silence(false);
  ReadBlock(0x13, 4);
  EXPECT_EQ(Link().crc_ok, 1) << "the port still works after the stop was cleared";
}

TEST_F(ComportWin32, UnpluggedConverterEndsAReadAtOnce) {
  ASSERT_TRUE(OpenLink(LinkPath()));
  ASSERT_TRUE(SetLinkTimeout(std::chrono::seconds(20)));
  sim().Silence(true);
  std::thread unplug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim().Unplug();
  });
  const auto t0 = Clock::now();
  ReadBlock(0x13, 4);
  unplug.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(Link().read_ok, 0);
  // The port has hung up, not fallen silent: nothing more is written to it
  // and its line is not driven.
  EXPECT_TRUE(LinkHungUp()) << "error " << ::GetLastError();
  std::uint8_t frame[4] = {0x62, 0x01, 0x13, 0x00};
  EXPECT_FALSE(SendFrame(frame, 4));
  EXPECT_FALSE(SetControlLine(false));
  CloseLink();
  EXPECT_FALSE(LinkHungUp());
  EXPECT_FALSE(OpenLink(LinkPath())) << "nothing behind the port";
  // Windows refuses to open a port whose device has gone. Wine opens the
  // port of a dangling mapping and then refuses its configuration
  // (ERROR_INVALID_FUNCTION), so the open fails for another reason.
  if (!UnderWine()) {
    EXPECT_EQ(Comport::LastOpenError(), Comport::OpenError::NotFound);
  }
}

// The wait after a restart holds the port: an unplug ends it early.
TEST_F(ComportWin32, APauseWithThePortHeldEndsWhenTheConverterIsUnplugged) {
  ASSERT_TRUE(OpenLink(LinkPath()));
  std::thread unplug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim().Unplug();
  });
  const auto t0 = Clock::now();
  EXPECT_TRUE(PauseLink(20000));
  unplug.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(LinkHungUp());
}

TEST_F(ComportWin32, OpenRules) {
  ASSERT_TRUE(OpenLink(LinkPath()));
  // Opened without sharing: on Windows a second open is refused with
  // ERROR_ACCESS_DENIED, which means busy. Wine does not enforce the
  // sharing of a COM port, so there the second open succeeds.
  Comport::ComHandle second = Comport::kNoHandle;
  const bool opened = Comport::OpenComPort(second, LinkPath(), 19200, std::chrono::milliseconds(50));
  if (!UnderWine()) {
    EXPECT_FALSE(opened);
    EXPECT_EQ(Comport::LastOpenError(), Comport::OpenError::Busy);
  }
  Comport::CloseComPort(second);
  EXPECT_EQ(second, Comport::kNoHandle);
  // Opening an open link closes the old handle first, so the reopen is
  // not refused.
  ASSERT_TRUE(OpenLink(LinkPath()));
  EXPECT_NE(ActiveLink().handle, Comport::kNoHandle);
  CloseLink();
  CloseLink();
  EXPECT_EQ(Link().is_open, 0);
  Comport::ComHandle none = Comport::kNoHandle;
  EXPECT_EQ(Comport::CloseComPort(none), 0);
  EXPECT_FALSE(Comport::SetComTimeout(none, std::chrono::milliseconds(50)));

  EXPECT_FALSE(OpenLink("COM199"));
  EXPECT_EQ(Comport::LastOpenError(), Comport::OpenError::NotFound);
  EXPECT_FALSE(OpenLink(""));
  EXPECT_EQ(Comport::DevicePath("COM3"), "\\\\.\\COM3");
  EXPECT_EQ(Comport::DevicePath("\\\\.\\COM12"), "\\\\.\\COM12");
}

// A pseudo-terminal has no RTS: under wine EscapeCommFunction(SETRTS) fails
// with error 50 there, where a CH340's driver takes it. The RTS bridge's
// control line never fails an open either way; the CP210x latch fails
// without the vendor's runtime, which this machine does not have.
TEST_F(ComportWin32, ControlLines) {
  SetBridgeKind(1);
  EXPECT_TRUE(SetControlLine(true)) << "closed port";
  ASSERT_TRUE(OpenLink(LinkPath()));
  EXPECT_TRUE(SetControlLine(true));
  EXPECT_TRUE(SetControlLine(false));
  SetBridgeKind(0);
  EXPECT_FALSE(SetControlLine(true));
  SetBridgeKind(7);
  EXPECT_FALSE(SetControlLine(true));
  ReadBlock(0x13, 4);
  EXPECT_EQ(Link().crc_ok, 1) << "the port is unharmed";
}

}  // namespace
