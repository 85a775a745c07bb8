// GPIO latch on a real pseudo-terminal: a port without a bridge behind it
// has no latch, and the call says so instead of pretending success.
#include <gtest/gtest.h>

#include <cerrno>

#include "link/bridge_latch.h"
#include "link/comport.h"
#include "support/ports/pty_pair.h"

namespace {

TEST(BridgeLatchOnPty, PseudoTerminalHasNoLatch) {
  testsupport::PtyPair pty;
  Comport::ComHandle handle = Comport::kNoHandle;
  ASSERT_TRUE(Comport::OpenComPort(handle, pty.PortPath(), 19200, std::chrono::milliseconds(50)));
  EXPECT_EQ(BridgeLatch::WriteLatch(handle, 0x0008, 0x0008), ENODEV);
  EXPECT_EQ(BridgeLatch::WriteLatch(handle, 0x0008, 0x0000), ENODEV);
  Comport::CloseComPort(handle);
}

}  // namespace
