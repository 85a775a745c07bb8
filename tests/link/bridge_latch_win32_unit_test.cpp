// The CP210x latch on Win32 without the vendor runtime: it fails, and says
// why. The test runs in a folder that holds a library of the runtime's name
// (the stand-in): a library in the current folder is never loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include "link/bridge_latch.h"
#include "link/link_table.h"

namespace {

TEST(BridgeLatchWin32, WithoutTheRuntimeTheLatchFailsAndSaysWhy) {
  EXPECT_EQ(BridgeLatch::WriteLatch(Comport::kNoHandle, 0x0008, 0x0008), ERROR_INVALID_HANDLE);
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto handle = reinterpret_cast<Comport::ComHandle>(event);
  EXPECT_EQ(BridgeLatch::WriteLatch(handle, 0x0008, 0x0008), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(BridgeLatch::WriteLatch(handle, 0x0008, 0x0000), ERROR_MOD_NOT_FOUND) << "asked once, answered alike";
  EXPECT_EQ(::GetModuleHandleW(L"CP210xRuntime.dll"), nullptr) << "the library in the current folder was loaded";
  ::CloseHandle(event);

  ASSERT_TRUE(Threadhandler::CreateLinkTable(1));
  Threadhandler::SetBridgeKind(0);
  EXPECT_FALSE(Threadhandler::SetControlLine(true));
  Threadhandler::DestroyLinkTable();
}

}  // namespace
