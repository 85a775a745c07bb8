// One reply late by anything from just past the reply window to the longest
// read timeout, at every exchange of the reading, writing and service
// scripts: a converter that answers in order after a hiccup never makes a
// script end as done with other data than the fault-free run.
#include <gtest/gtest.h>

#include "support/faults/fault_matrix.h"

namespace {

using testsupport::Fault;

class LateReplyFaults : public testsupport::FaultMatrixTest {};

TEST_P(LateReplyFaults, OneReplyLateByAnyDelayAtEveryExchange) { RunLateSweep({60, 90, 130, 200, 320, 500}); }

INSTANTIATE_TEST_SUITE_P(Sweep, LateReplyFaults,
                         ::testing::Combine(::testing::Values<std::string>("connect", "read_modes", "read_keys",
                                                                           "read_baud_rates", "read_configuration",
                                                                           "mode_tab", "output_power", "save_modes",
                                                                           "save_keys", "save_baud_rates", "read_key",
                                                                           "send_key", "stop_key", "device_reset"),
                                            ::testing::Values(Fault::Late)),
                         testsupport::FaultMatrixTest::ParamName);

}  // namespace
