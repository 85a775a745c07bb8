// The link against a converter that hands its replies over like a USB bridge:
// in packets of up to 8 bytes, 16 ms apart. A reply arrives whole across its
// packets, and the tail of a broken one, still coming in later packets, is
// thrown away before the repeat instead of being read as its reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "link/interrupt.h"
#include "link/link_table.h"
#include "support/converter/sim_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kPacketBytes = 8;
constexpr double kPacketMs = 16;
// The link's quiet window after a broken reply.
constexpr double kQuietMs = 30;

class UsbDeliveryTest : public testsupport::SimLinkFixture {
 protected:
  zorbin_sim::Options SimOptions() override {
    zorbin_sim::Options o;
    o.pacing = false;
    o.packet_bytes = kPacketBytes;
    o.packet_ms = kPacketMs;
    o.realtime = true;
    return o;
  }

  // The identification request (43-byte reply), as a step sends it.
  Bytes Identify() {
    buffer_.fill(0);
    Threadhandler::ExpectReplyLength(43);
    std::uint8_t frame[4] = {0x60, 0x01, 0x00, 0x00};
    EXPECT_TRUE(Threadhandler::SendFrame(frame, 4));
    Threadhandler::ReceiveFrame();
    return Bytes(buffer_.data(), buffer_.data() + Threadhandler::ActiveLink().settings.received_len);
  }
  bool CrcOk() const { return Threadhandler::ActiveLink().settings.crc_ok == 1; }
};

TEST_F(UsbDeliveryTest, AReplyComesWholeAcrossItsPackets) {
  const Bytes reply = Identify();
  EXPECT_EQ(reply.size(), 43u);
  EXPECT_TRUE(CrcOk());
  const auto log = sim().Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].reply, reply);
  // 43 bytes in packets of 8.
  EXPECT_EQ(log[0].delivered_ms.size(), 6u);
  EXPECT_TRUE(std::is_sorted(log[0].delivered_ms.begin(), log[0].delivered_ms.end()));
}

TEST_F(UsbDeliveryTest, TheTailOfABrokenReplyInLaterPacketsIsNotReadAsTheRepeatsReply) {
  // 16 bytes of noise ahead of the reply: the 43 bytes the link reads end in
  // the sixth packet; the rest of the reply follows in two more, 16 ms and
  // 32 ms later. A converter thread that a loaded machine holds back longer
  // than the quiet window between two packets tells nothing about the link;
  // that case is run again.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    sim().ClearLog();
    ASSERT_EQ(sim().Command("noise 1 16"), "ok");
    Identify();
    EXPECT_FALSE(CrcOk());
    const Bytes repeat = Identify();
    const auto log = sim().Log();
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log[0].delivered_ms.size(), 8u);  // 59 bytes
    double longest_gap = 0;
    for (std::size_t i = 1; i < log[0].delivered_ms.size(); ++i)
      longest_gap = std::max(longest_gap, log[0].delivered_ms[i] - log[0].delivered_ms[i - 1]);
    if (!CrcOk() && longest_gap > kQuietMs && attempt < 3) continue;
    EXPECT_TRUE(CrcOk()) << "longest gap between packets " << longest_gap << " ms";
    EXPECT_EQ(repeat, log[1].reply);
    break;
  }
}

}  // namespace
