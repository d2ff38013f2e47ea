// The calling thread's last Windows error as an ErrorCode, for the Win32
// layer's files. The code is read first, before any cleanup call can
// overwrite it. Any thread; each reads its own.
#ifndef MORVANE_PLATFORM_WIN32_LAST_ERROR_H_
#define MORVANE_PLATFORM_WIN32_LAST_ERROR_H_

#include <windows.h>

#include "base/error_code.h"

namespace morvane::platform {

// A failed call that left no code still counts as a failure.
inline ErrorCode LastError() {
  const DWORD code = GetLastError();
  return code != 0 ? ErrorCode(code) : ErrorCode::FailedWithoutCode();
}

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_WIN32_LAST_ERROR_H_
