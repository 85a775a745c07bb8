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

}  // namespace
