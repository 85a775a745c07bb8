// The installed window operations.
#include "engine/window_ops.h"

namespace Threadhandler {
namespace {

NullWindowOps g_null_ops;
WindowOps* g_ops = &g_null_ops;

}  // namespace

WindowOps& Ops() { return *g_ops; }

void InstallWindowOps(WindowOps* ops) { g_ops = ops ? ops : &g_null_ops; }

}  // namespace Threadhandler
