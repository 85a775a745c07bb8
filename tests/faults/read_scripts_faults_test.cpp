// Faults of the converter at every exchange of the reading scripts: connect, the page reads, the whole
// configuration and the port scan.
#include <gtest/gtest.h>

#include "support/faults/fault_matrix.h"

namespace {

using testsupport::Fault;

class ReadScriptFaults : public testsupport::FaultMatrixTest {};

TEST_P(ReadScriptFaults, EveryFaultAtEveryExchange) { RunMatrix(); }

INSTANTIATE_TEST_SUITE_P(
    Matrix, ReadScriptFaults,
    ::testing::Combine(::testing::Values<std::string>("connect", "read_modes", "read_keys", "read_baud_rates",
                                                      "read_configuration", "port_scan"),
                       ::testing::Values(Fault::Drop, Fault::Corrupt, Fault::Truncate, Fault::Noise, Fault::Silence,
                                         Fault::Unplug, Fault::Fragment, Fault::Late)),
    testsupport::FaultMatrixTest::ParamName);

}  // namespace
