// The Win32 back end's reading of a failed open: each error code an open can
// meet becomes one kind of port failure.
#include <windows.h>

#include <gtest/gtest.h>

#include "link/comport.h"

namespace {

using Comport::OpenError;

TEST(OpenErrorWin32Test, EachErrorCodeHasOneKind) {
  const struct {
    DWORD os_code;
    OpenError kind;
  } table[] = {
      {ERROR_SUCCESS, OpenError::None},
      {ERROR_FILE_NOT_FOUND, OpenError::NotFound},
      {ERROR_PATH_NOT_FOUND, OpenError::NotFound},
      {ERROR_INVALID_NAME, OpenError::NotFound},
      {ERROR_BAD_UNIT, OpenError::NotFound},
      {ERROR_DEV_NOT_EXIST, OpenError::NotFound},
      {ERROR_DEVICE_NOT_CONNECTED, OpenError::NotFound},
      {ERROR_GEN_FAILURE, OpenError::NotFound},
      // Another program's open of a COM port refuses ours with these.
      {ERROR_ACCESS_DENIED, OpenError::Busy},
      {ERROR_SHARING_VIOLATION, OpenError::Busy},
      {ERROR_BUSY, OpenError::Busy},
      {ERROR_INVALID_FUNCTION, OpenError::NotSerialDevice},
      {ERROR_INVALID_PARAMETER, OpenError::Other},
      {ERROR_OPERATION_ABORTED, OpenError::Other},
  };
  for (const auto& row : table) {
    EXPECT_EQ(Comport::ClassifyOpenError(static_cast<int>(row.os_code)), row.kind) << "error " << row.os_code;
  }
}

}  // namespace
