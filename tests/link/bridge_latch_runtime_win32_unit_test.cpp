// The CP210x latch on Win32 with a runtime installed beside the program (the
// stand-in of tests/support): pin 3 driven through its latch call on the
// port's handle, and its status taken as the result.
#include <windows.h>

#include <gtest/gtest.h>

#include "link/bridge_latch.h"
#include "link/link_table.h"
#include "support/ports/fake_cp210x_runtime_win32.h"

namespace {

testsupport::FakeLatchRecord& Record() {
  const HMODULE runtime = ::GetModuleHandleW(L"CP210xRuntime.dll");
  EXPECT_NE(runtime, nullptr) << "the runtime beside the program was not loaded";
  auto fn = reinterpret_cast<testsupport::FakeLatchRecordFn>(
      reinterpret_cast<void*>(::GetProcAddress(runtime, "FakeLatchRecord")));
  static testsupport::FakeLatchRecord none{};
  return fn ? *fn() : none;
}

TEST(BridgeLatchRuntimeWin32, ControlLineDrivesPinThreeOfThePortsBridge) {
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(BridgeLatch::WriteLatch(reinterpret_cast<Comport::ComHandle>(event), 0x0008, 0x0008), 0);
  testsupport::FakeLatchRecord& record = Record();
  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.last.handle, event);
  EXPECT_EQ(record.last.mask, 0x0008);
  EXPECT_EQ(record.last.latch, 0x0008);

  // Through the link: active sets the pin, inactive clears it; a refusal of
  // the runtime is a failed control line.
  ASSERT_TRUE(Threadhandler::CreateLinkTable(1));
  Threadhandler::SetBridgeKind(0);
  Threadhandler::ActiveLink().handle = reinterpret_cast<Comport::ComHandle>(event);
  EXPECT_TRUE(Threadhandler::SetControlLine(false));
  EXPECT_EQ(record.last.mask, 0x0008);
  EXPECT_EQ(record.last.latch, 0x0000);
  record.status = 3;
  EXPECT_FALSE(Threadhandler::SetControlLine(true));
  EXPECT_EQ(record.last.latch, 0x0008);
  EXPECT_EQ(record.calls, 3);
  Threadhandler::ActiveLink().handle = Comport::kNoHandle;
  Threadhandler::DestroyLinkTable();
  ::CloseHandle(event);
}

}  // namespace
