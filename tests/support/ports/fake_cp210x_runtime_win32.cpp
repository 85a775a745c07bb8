// The stand-in CP210x runtime (see fake_cp210x_runtime_win32.h).
#include "support/ports/fake_cp210x_runtime_win32.h"

namespace {
// Starts zeroed and keeps only the newest call's arguments; a test sets status through the
// exported pointer to choose what later calls return.
testsupport::FakeLatchRecord g_record{};
}

extern "C" __declspec(dllexport) int WINAPI CP210xRT_WriteLatch(HANDLE handle, WORD mask, WORD latch) {
  ++g_record.calls;
  g_record.last = {handle, mask, latch};
  return g_record.status;
}

extern "C" __declspec(dllexport) testsupport::FakeLatchRecord* WINAPI FakeLatchRecord() { return &g_record; }
