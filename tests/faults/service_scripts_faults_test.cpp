// Faults of the converter at every exchange of the service scripts: the key read through the reader,
// sending and stopping a key, the device reset and the restart into the boot loader.
#include <gtest/gtest.h>

#include "support/faults/fault_matrix.h"

namespace {

using testsupport::Fault;

class ServiceScriptFaults : public testsupport::FaultMatrixTest {};

TEST_P(ServiceScriptFaults, EveryFaultAtEveryExchange) { RunMatrix(); }

INSTANTIATE_TEST_SUITE_P(Matrix, ServiceScriptFaults,
                         ::testing::Combine(::testing::Values<std::string>("read_key", "send_key", "stop_key",
                                                                           "device_reset", "boot_loader"),
                                            ::testing::Values(Fault::Drop, Fault::Corrupt, Fault::Truncate,
                                                              Fault::Noise, Fault::Silence, Fault::Unplug,
                                                              Fault::Fragment, Fault::Late)),
                         testsupport::FaultMatrixTest::ParamName);

}  // namespace
