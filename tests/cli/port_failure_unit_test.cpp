// One port failure, one answer: for every kind of failed open, the window is
// told the problem whose text fits it, and zorbin-cli exits with the status
// of that text, whether the open failed in the probe or in a script.
#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#endif

#include <gtest/gtest.h>

#include "cli/exit_codes.h"
#include "cli/session.h"
#include "device/step_ports.h"
#include "engine/window_ops.h"
#include "link/comport.h"

namespace {

using Comport::OpenError;
using Threadhandler::PortProblem;
using namespace zorbin_cli;

struct Row {
  OpenError kind;
  int os_code;          // an OS error of this kind on this platform
  PortProblem problem;  // what the probe tells the window
  int exit_status;
};

const Row kTable[] = {
#ifdef _WIN32
    {OpenError::NotFound, ERROR_GEN_FAILURE, PortProblem::Vanished, kExitPortNotFound},
    {OpenError::AccessDenied, 0, PortProblem::AccessDenied, kExitNoAccess},
    {OpenError::Busy, ERROR_ACCESS_DENIED, PortProblem::Busy, kExitPortBusy},
    {OpenError::NotSerialDevice, ERROR_INVALID_FUNCTION, PortProblem::Other, kExitPortError},
    {OpenError::Other, ERROR_INVALID_PARAMETER, PortProblem::Other, kExitPortError},
#else
    {OpenError::NotFound, ENXIO, PortProblem::Vanished, kExitPortNotFound},
    {OpenError::AccessDenied, EACCES, PortProblem::AccessDenied, kExitNoAccess},
    {OpenError::Busy, EBUSY, PortProblem::Busy, kExitPortBusy},
    {OpenError::NotSerialDevice, ENOTTY, PortProblem::Other, kExitPortError},
    {OpenError::Other, EIO, PortProblem::Other, kExitPortError},
#endif
};

TEST(PortFailureTest, WindowAndExitStatusAgreeOnEveryKind) {
  for (const Row& row : kTable) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    EXPECT_EQ(ExitStatusOf(row.kind), row.exit_status);
    EXPECT_EQ(Protocol::PortProblemOf(row.kind), row.problem) << "the window";

    Converter probed;
    probed.port = "port";
    probed.state = ProbeStateOf(row.problem);
    probed.os_error = row.os_code;
    EXPECT_EQ(ProbeFailure(probed).code, row.exit_status) << "probe";

    // No OS error reads as no access on Windows (a COM port's refused open
    // is busy there); the kind is still answered alike.
    if (row.os_code == 0) continue;
    EXPECT_EQ(Comport::ClassifyOpenError(row.os_code), row.kind);
    ScriptResult script;
    script.outcome = Outcome::Aborted;
    script.open_error = row.os_code;
    EXPECT_EQ(ScriptFailure("port", script).code, row.exit_status) << "script";
  }
}

// A CP210x without a usable GPIO3 has a status of its own, and its text
// names the case, in the probe and in a script alike; a port that hung up
// during a script is the port gone.
TEST(PortFailureTest, NoGpio3AndAHangUpHaveTheirOwnAnswers) {
  const std::pair<PortProblem, const char*> cases[] = {
      {PortProblem::NoGpio3Chip, "registers no GPIO chip for this model (a plain CP2102 has none)"},
      {PortProblem::NoGpio3Lines, "has no line 3 (each port of a CP2105 has 2 or 3 lines)"},
      {PortProblem::NoGpio3Taken, "gives the pin to its alternate function"},
  };
  for (const auto& [problem, why] : cases) {
    SCOPED_TRACE(why);
    EXPECT_EQ(ProbeStateOf(problem), ProbeState::NoGpio3);
    Converter probed;
    probed.port = "ttyUSB0";
    probed.state = ProbeState::NoGpio3;
    probed.problem = problem;
    const Failure f = ProbeFailure(probed);
    EXPECT_EQ(f.code, kExitNoControlLine);
    EXPECT_EQ(f.message.rfind("ttyUSB0: this CP210x offers no GPIO3 on Linux: ", 0), 0u) << f.message;
    EXPECT_NE(f.message.find(why), std::string::npos) << f.message;

    ScriptResult script;
    script.outcome = Outcome::Aborted;
    script.step = "StepOpenPort";
    script.problems = {{"Silicon Labs CP210x USB to UART Bridge (ttyUSB0)", problem, 19}};
    EXPECT_EQ(ScriptFailure("ttyUSB0", script).code, kExitNoControlLine);
    EXPECT_EQ(ScriptFailure("ttyUSB0", script).message, f.message);
  }
  EXPECT_NE(kExitNoControlLine, kExitPortNotFound);
  EXPECT_NE(kExitNoControlLine, kExitPortError);

  ScriptResult hung_up;
  hung_up.outcome = Outcome::PortGone;
  hung_up.hung_up = true;
  EXPECT_EQ(ScriptFailure("ttyUSB0", hung_up).code, kExitPortNotFound);
  EXPECT_EQ(ScriptFailure("ttyUSB0", hung_up).message, "ttyUSB0: the port has gone");
  EXPECT_EQ(ExitStatusOf(OpenError::HungUp), kExitPortNotFound);
}

}  // namespace
