// A stand-in for the CP210x vendor runtime in the tests of the Win32 latch:
// a DLL of the runtime's name and latch export that records its calls.
#pragma once

#include <windows.h>

namespace testsupport {

struct FakeLatchCall {
  HANDLE handle;
  WORD mask;
  WORD latch;
};

struct FakeLatchRecord {
  int calls;
  FakeLatchCall last;
  int status;  // what the next calls return
};

// Exported by the stand-in as "FakeLatchRecord".
using FakeLatchRecordFn = FakeLatchRecord*(WINAPI*)();

}  // namespace testsupport
