// Faults of the converter at every exchange of the writing scripts: the mode tab, each option, and the
// saves of modes, keys and baud rates.
#include <gtest/gtest.h>

#include "support/faults/fault_matrix.h"

namespace {

using testsupport::Fault;

class WriteScriptFaults : public testsupport::FaultMatrixTest {};

TEST_P(WriteScriptFaults, EveryFaultAtEveryExchange) { RunMatrix(); }

INSTANTIATE_TEST_SUITE_P(
    Matrix, WriteScriptFaults,
    ::testing::Combine(::testing::Values<std::string>("mode_tab", "output_power", "line_pull_up", "load_120",
                                                      "output_voltage", "ttl_voltage", "save_modes", "save_keys",
                                                      "save_baud_rates"),
                       ::testing::Values(Fault::Drop, Fault::Corrupt, Fault::Truncate, Fault::Noise, Fault::Silence,
                                         Fault::Unplug, Fault::Fragment, Fault::Late)),
    testsupport::FaultMatrixTest::ParamName);

}  // namespace
