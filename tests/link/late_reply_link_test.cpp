// The link against a converter that answers after the reply window. Replies
// do not name the request they answer: a late reply must be thrown away, not
// read as the reply to the request after it. A wait without a request (the
// key reader listening) is empty as a rule and costs no discard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame_trace.h"
#include "link/interrupt.h"
#include "link/link_table.h"
#include "support/converter/sim_fixture.h"
#include "support/timing/late_judge.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Past the link's 50 ms window, and inside the 30 ms of quiet it waits for
// after a missed reply.
constexpr int kHoldMs = 65;
constexpr double kWindowMs = 50;
constexpr double kQuietMs = 30;

class LateReplyTest : public testsupport::SimLinkFixture {
 protected:
  zorbin_sim::Options SimOptions() override {
    zorbin_sim::Options o;
    o.realtime = true;
    return o;
  }
  void SetUp() override {
    SimLinkFixture::SetUp();
    if (HasFatalFailure()) return;
    zorbin_sim::DeviceState s = sim().State();
    s.key = 5;
    s.speed = 6;
    sim().SetState(s);
  }

  // A one-byte block read (key index 0x13, baud index 0x23) as a step makes
  // it: four bytes back, the value in byte 2. An empty request only waits.
  Bytes Read(Bytes request) {
    buffer_.fill(0);
    Threadhandler::ExpectReplyLength(4);
    if (!request.empty()) {
      request.push_back(0);
      EXPECT_TRUE(Threadhandler::SendFrame(request.data(), static_cast<std::uint32_t>(request.size())));
    }
    Threadhandler::ReceiveFrame();
    return Bytes(buffer_.begin(), buffer_.begin() + Link().received_len);
  }
};

TEST_F(LateReplyTest, AReadAfterALateReplyGetsItsOwnReply) {
  const Bytes read_key = {0x62, 0x01, 0x13};
  const Bytes read_speed = {0x62, 0x01, 0x23};
  // A converter held back by the machine beyond the hold tells nothing about
  // the link: its reply then came after the quiet window. That case is run
  // again.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    sim().ClearLog();
    ASSERT_EQ(sim().Command("late 1 " + std::to_string(kHoldMs)), "ok");
    const Bytes first = Read(read_key);
    const Bytes second = Read(read_speed);
    ASSERT_TRUE(sim().WaitDrained(2));
    const auto log = sim().Log();
    ASSERT_EQ(log.size(), 2u);
    ASSERT_FALSE(log[0].delivered_ms.empty());
    const double came = log[0].delivered_ms.front() - log[0].t_ms;
    if (came < kWindowMs) {  // in time after all: no late reply to tell apart
      EXPECT_EQ(first.size(), 4u);
      continue;
    }
    if (came > kWindowMs + kQuietMs && attempt < 3) continue;
    EXPECT_TRUE(first.empty()) << "the read timed out";
    ASSERT_EQ(second.size(), 4u) << "late reply came " << came << " ms after its request";
    EXPECT_EQ(Link().crc_ok, 1);
    EXPECT_EQ(second[2], 6) << "the baud index, not the key index of the late reply";
    EXPECT_EQ(second, log[1].reply);
    EXPECT_EQ(Link().stale_input, 0);
    return;
  }
  ADD_FAILURE() << "no late reply in three attempts";
}

// The dispatcher's way with one step: the request at most three times, until
// a reply arrives whole with a good check byte.
struct StepResult {
  bool done = false;
  Bytes reply;
};

// The keys block of the converter, as a read of 0x43 (keys 0-3) or 0x53
// (keys 4-7) brings it.
Bytes KeysBlock(const zorbin_sim::DeviceState& s, int first) {
  Bytes out;
  for (int k = first; k < first + 4; ++k) out.insert(out.end(), s.keys[k].begin(), s.keys[k].end());
  return out;
}

class LateBlockReplyTest : public LateReplyTest, public ::testing::WithParamInterface<int> {
 protected:
  StepResult ReadBlock(std::uint8_t selector) {
    StepResult r;
    for (int attempt = 1; attempt <= 3 && !r.done; ++attempt) {
      buffer_.fill(0);
      Threadhandler::ExpectReplyLength(35);
      Bytes request = {0x62, 0x01, selector, 0x00};
      EXPECT_TRUE(Threadhandler::SendFrame(request.data(), 4));
      Threadhandler::ReceiveFrame();
      if (Link().crc_ok == 1 && Link().received_len == 35) {
        r.done = true;
        r.reply.assign(buffer_.begin() + 2, buffer_.begin() + 34);
      }
    }
    return r;
  }
};

// One reply of the keys' low block comes late; the retry's own reply follows
// it, as a converter answers in order. Whatever the delay, the high block
// read next is the high block, or a read fails: never keys 0-3 taken for
// keys 4-7.
TEST_P(LateBlockReplyTest, NeverBecomesTheNextBlock) {
  const int hold = GetParam();
  zorbin_sim::DeviceState s = sim().State();
  for (int k = 0; k < 8; ++k)
    for (int b = 0; b < 8; ++b) s.keys[k][b] = static_cast<std::uint8_t>(0x10 * k + b);
  sim().SetState(s);
  const Bytes low = KeysBlock(s, 0), high = KeysBlock(s, 4);
  testsupport::RepeatWhenLate(
      "late " + std::to_string(hold) + " ms",
      [&] {
        sim().ClearLog();
        ASSERT_EQ(sim().Command("late 1 " + std::to_string(hold)), "ok");
        const StepResult first = ReadBlock(0x43);
        const StepResult second = first.done ? ReadBlock(0x53) : StepResult{};
        SCOPED_TRACE("converter's log:" + testsupport::TimedLog(sim().Log()));
        if (first.done) {
          EXPECT_EQ(first.reply, low) << "the low block";
        }
        if (second.done) {
          EXPECT_EQ(second.reply, high) << "the high block is not keys 4-7";
        }
        // A reply in time, or one late by less than two retries, is read.
        if (hold < 120) {
          EXPECT_TRUE(first.done && second.done);
        }
      },
      [&] { return testsupport::WhyLate(sim()); },
      [&] {
        // What is still on its way belongs to the failed attempt.
        sim().WaitDrained(sim().Log().size(), std::chrono::seconds(2));
        ASSERT_TRUE(Threadhandler::OpenLink(LinkPath()));
      });
}

std::string DelayName(const ::testing::TestParamInfo<int>& delay) { return std::to_string(delay.param) + "ms"; }

INSTANTIATE_TEST_SUITE_P(Delays, LateBlockReplyTest, ::testing::Values(60, 90, 110, 130, 160, 200, 320, 500),
                         DelayName);

// Counts the discards the link reports in its frame trace.
class DiscardCounter : public FrameTrace::Observer {
 public:
  DiscardCounter() { FrameTrace::Install(this); }
  ~DiscardCounter() override { FrameTrace::Install(nullptr); }
  void OnEvent(const FrameTrace::Event& event) override {
    if (event.kind == FrameTrace::Kind::Discard) ++discards;
  }
  int discards = 0;
};

TEST_F(LateReplyTest, OnlyAMissedReplyToARequestCostsADiscard) {
  const Bytes reader_on = {0x62, 0x02, 0x02, 0x01};
  DiscardCounter trace;
  // The key reader's cycle: reader on, then an empty wait for a key, again
  // and again. No discard before any request.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Read(reader_on).size(), 4u);
    EXPECT_TRUE(Read({}).empty());
    EXPECT_EQ(Link().stale_input, 0);
  }
  EXPECT_EQ(trace.discards, 0);

  // A request that gets nothing: its reply may yet come.
  sim().Silence(true);
  EXPECT_TRUE(Read(reader_on).empty());
  EXPECT_EQ(Link().stale_input, 1);
  // An empty wait after it does not clear that.
  EXPECT_TRUE(Read({}).empty());
  EXPECT_EQ(Link().stale_input, 1);
  // Nor does reopening the same port: the converter may still be answering.
  ASSERT_TRUE(Threadhandler::OpenLink(LinkPath()));
  EXPECT_EQ(Link().stale_input, 1);
  sim().Silence(false);
  EXPECT_EQ(Read(reader_on).size(), 4u);
  EXPECT_EQ(trace.discards, 1);
  EXPECT_EQ(Link().stale_input, 0);
}

}  // namespace
