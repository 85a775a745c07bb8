// A pulled cable seen by the link on a pseudo-terminal whose device side
// closes (POLLHUP, then EIO on writes), at every point of an exchange: the
// hang-up is told apart from a silence at once, the trace says so, nothing
// more is written and the control line is not driven on a bridge that went.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/comport.h"
#include "link/crc8.h"
#include "link/frame_trace.h"
#include "link/interrupt.h"
#include "link/link_table.h"
#include "support/ports/pty_pair.h"

namespace {

using namespace Threadhandler;
using Clock = std::chrono::steady_clock;

// A reply window far longer than any hang-up may take to show.
constexpr std::chrono::seconds kLongTimeout{5};
constexpr std::chrono::seconds kPrompt{1};

class TraceKinds : public FrameTrace::Observer {
 public:
  void OnEvent(const FrameTrace::Event& e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    kinds_.push_back(e.kind);
    if (e.kind == FrameTrace::Kind::HangUp) lines_.push_back(FrameTrace::FormatEvent(e));
  }
  std::vector<FrameTrace::Kind> Kinds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinds_;
  }
  std::vector<std::string> HangUpLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  int Count(FrameTrace::Kind kind) {
    int n = 0;
    for (FrameTrace::Kind k : Kinds()) n += k == kind;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<FrameTrace::Kind> kinds_;
  std::vector<std::string> lines_;
};

class HangUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Interrupt::Clear();
    AttachReplyBuffer(buffer_);
    SetBridgeKind(1);
    Fresh();
  }
  void TearDown() override {
    JoinUnplug();
    CloseLink();
    FrameTrace::Install(nullptr);
  }
  // A new converter and trace, the link closed.
  void Fresh() {
    CloseLink();
    FrameTrace::Install(nullptr);
    pty_ = std::make_unique<testsupport::PtyPair>();
    trace_ = std::make_unique<TraceKinds>();
    FrameTrace::Install(trace_.get());
  }

  bool Open(const std::string& path) {
    if (!OpenLink(path)) return false;
    return SetLinkTimeout(kLongTimeout);
  }
  // A read-block request for 11 bytes; the device side reads it.
  bool Request() {
    std::uint8_t frame[4] = {0x62, 0x01, 0x03, 0x00};
    ExpectReplyLength(11);
    if (!SendFrame(frame, 4)) return false;
    return pty_->DeviceRead(4).size() == 4;
  }
  void UnplugSoon() {
    unplugger_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      pty_->Unplug();
    });
  }
  void JoinUnplug() {
    if (unplugger_.joinable()) unplugger_.join();
  }
  const setting_comport_t& Link() { return ActiveLink().settings; }

  ScopedLinkTable links_{1};
  ReplyBytes buffer_{};
  std::unique_ptr<testsupport::PtyPair> pty_;
  std::unique_ptr<TraceKinds> trace_;
  std::thread unplugger_;
};

TEST_F(HangUpTest, AHealthyPortHasNotHungUpAndItsSilenceIsATimeout) {
  ASSERT_TRUE(OpenLink(pty_->PortPath()));
  EXPECT_FALSE(LinkHungUp());
  EXPECT_FALSE(Comport::ComPortHungUp(ActiveLink().handle));
  ExpectReplyLength(4);
  ReceiveFrame();
  EXPECT_EQ(Link().read_ok, 0);
  EXPECT_FALSE(LinkHungUp());
  EXPECT_EQ(trace_->Count(FrameTrace::Kind::Timeout), 1);
  EXPECT_EQ(trace_->Count(FrameTrace::Kind::HangUp), 0);
}

// The read ends at the hang-up, not at the end of its window, whether the
// device went before a byte of the reply or in the middle of it.
TEST_F(HangUpTest, AReadEndsAtTheHangUpWithNoReplyTaken) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> part;  // of the reply, before the unplug
    const char* trace;
  };
  const std::vector<Case> cases = {
      {"before the reply", {}, "reading the reply (0 of 11 bytes came)"},
      {"in the middle of the reply", {0x62, 0x00, 0x01}, "reading the reply (3 of 11 bytes came)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    ASSERT_TRUE(Open(pty_->PortPath()));
    ASSERT_TRUE(Request());
    if (!c.part.empty()) pty_->DeviceWrite(c.part);
    UnplugSoon();
    const auto t0 = Clock::now();
    ReceiveFrame();
    JoinUnplug();
    EXPECT_LT(Clock::now() - t0, kPrompt);
    EXPECT_TRUE(LinkHungUp());
    EXPECT_EQ(Link().read_ok, 0);
    EXPECT_EQ(Link().crc_ok, 0);
    ASSERT_EQ(trace_->HangUpLines().size(), 1u);
    EXPECT_NE(trace_->HangUpLines()[0].find(std::string("hang-up: the port has gone while ") + c.trace),
              std::string::npos)
        << trace_->HangUpLines()[0];
    EXPECT_EQ(trace_->Count(FrameTrace::Kind::Timeout), 0) << "a hang-up is no silence";
    EXPECT_EQ(trace_->Count(FrameTrace::Kind::Broken), 0) << "a hang-up is no broken reply";
    CloseLink();
    EXPECT_FALSE(LinkHungUp()) << "the close forgets the port";
  }
}

TEST_F(HangUpTest, NothingIsWrittenOrDrivenOnAPortThatHungUp) {
  ASSERT_TRUE(Open(pty_->PortPath()));
  ASSERT_TRUE(SetControlLine(true));
  pty_->Unplug();
  std::uint8_t frame[4] = {0x62, 0x01, 0x03, 0x00};
  ExpectReplyLength(11);
  EXPECT_FALSE(SendFrame(frame, 4));
  EXPECT_TRUE(LinkHungUp());
  EXPECT_EQ(trace_->Count(FrameTrace::Kind::HangUp), 1);
  // Once known, the hang-up stops everything before the OS is asked.
  EXPECT_FALSE(SendFrame(frame, 4));
  const auto t0 = Clock::now();
  ReceiveFrame();
  EXPECT_LT(Clock::now() - t0, kPrompt);
  EXPECT_EQ(Link().read_ok, 0);
  const int control_events = trace_->Count(FrameTrace::Kind::ControlLine);
  EXPECT_FALSE(SetControlLine(false)) << "a line of a bridge that has gone is not driven";
  EXPECT_EQ(trace_->Count(FrameTrace::Kind::ControlLine), control_events) << "no \"released FAILED\" in the trace";
  EXPECT_EQ(Link().line_active, 0);
  EXPECT_EQ(trace_->Count(FrameTrace::Kind::HangUp), 1) << "told once";
  EXPECT_EQ(trace_->Count(FrameTrace::Kind::Send), 0) << "no write went out or failed";
}

TEST_F(HangUpTest, APauseWithThePortHeldEndsAtTheHangUp) {
  ASSERT_TRUE(Open(pty_->PortPath()));
  // Bytes a restarting converter sends do not end the pause.
  pty_->DeviceWrite({0x00});
  auto t0 = Clock::now();
  EXPECT_TRUE(PauseLink(100));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(95));
  EXPECT_FALSE(LinkHungUp());

  UnplugSoon();
  t0 = Clock::now();
  EXPECT_TRUE(PauseLink(60000));
  JoinUnplug();
  EXPECT_LT(Clock::now() - t0, kPrompt);
  EXPECT_TRUE(LinkHungUp());
  ASSERT_EQ(trace_->HangUpLines().size(), 1u);
  EXPECT_NE(trace_->HangUpLines()[0].find("while waiting"), std::string::npos);

  // The engine stop still ends a pause, with the port held or not.
  Fresh();
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "closed");
    if (held) {
      ASSERT_TRUE(Open(pty_->PortPath()));
    } else {
      CloseLink();
    }
    Interrupt::Raise();
    EXPECT_FALSE(PauseLink(60000));
    Interrupt::Clear();
  }
}

// A node that goes without a hang-up the port could see (a link to the
// port removed) is the port gone as well, found when the reply does not come.
TEST_F(HangUpTest, ANodeThatVanishedIsFoundAtTheNextSilence) {
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("zorbin-hangup-" + std::to_string(::getpid()));
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty_->PortPath(), link);
  ASSERT_TRUE(OpenLink(link.string()));
  ExpectReplyLength(4);
  ReceiveFrame();
  EXPECT_FALSE(LinkHungUp());
  std::filesystem::remove(link);
  ReceiveFrame();
  EXPECT_TRUE(LinkHungUp());
  EXPECT_EQ(trace_->Count(FrameTrace::Kind::Timeout), 1) << "only the first silence was one";
}

}  // namespace
