// Broken replies on a CP210x that hands them over like a USB bridge: packets
// of up to 32 bytes, 16 ms apart. The tail of a broken reply comes in later
// packets and must be thrown away before the repeat; the latch goes through
// the bridge's GPIO.
#include <gtest/gtest.h>

#include "support/faults/fault_matrix.h"

namespace {

using testsupport::Fault;

class UsbWireFaults : public testsupport::FaultMatrixTest {
 protected:
  testsupport::Wire TheWire() const override { return testsupport::UsbCp210x(); }
};

TEST_P(UsbWireFaults, EveryBrokenReplyAtEveryExchange) { RunMatrix(); }

// The probe (43- and 59-byte replies), the key reader (its key message right
// behind an answer) and the restarts with every broken reply; the connect,
// with the most long replies, with noise, whose tail is what the discard has
// to outlast (its other faults run on the immediate wire).
INSTANTIATE_TEST_SUITE_P(
    Matrix, UsbWireFaults,
    ::testing::Combine(::testing::Values<std::string>("port_scan", "read_key", "device_reset", "boot_loader"),
                       ::testing::Values(Fault::Corrupt, Fault::Truncate, Fault::Noise, Fault::Fragment)),
    testsupport::FaultMatrixTest::ParamName);
INSTANTIATE_TEST_SUITE_P(Connect, UsbWireFaults,
                         ::testing::Combine(::testing::Values<std::string>("connect"), ::testing::Values(Fault::Noise)),
                         testsupport::FaultMatrixTest::ParamName);

}  // namespace
