// What the window tells about a converter port that cannot be used, where
// the advice depends on the system: access rights, a port that vanishes, the
// bridge's GPIO, and any other failure. One file per platform:
// port_problem_texts_posix.cpp, port_problem_texts_win32.cpp.
#pragma once

#include <QString>

#include "engine/window_ops.h"

namespace zorbin_ui {

// The message for `problem` on port `name` (with the system's code
// `os_error`), or an empty text where the advice is the same everywhere.
QString SystemPortProblemText(const QString& name, Threadhandler::PortProblem problem, int os_error);

}  // namespace zorbin_ui
