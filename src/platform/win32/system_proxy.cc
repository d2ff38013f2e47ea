// WinHTTP's proxy of the machine. winhttp.dll is loaded at run time, and
// from the system folder only: the service imports nothing but the DLLs
// it always needs, and no copy beside the executable or in the current
// folder is ever taken.
#include "platform/system_proxy.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include "platform/win32/last_error.h"

namespace morvane::platform {
namespace {

using GetDefaultProxy = BOOL(WINAPI*)(WINHTTP_PROXY_INFO*);

// WinHTTP's texts are UTF-16; the settings are 8-bit text in the ANSI code
// page like every other. Host names are ASCII either way.
std::string Narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

}  // namespace

Result<SystemProxy> ReadSystemProxy() {
  HMODULE winhttp = LoadLibraryExA("winhttp.dll", /*hFile=*/nullptr,
                                   LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winhttp == nullptr) return LastError();
  const auto get = reinterpret_cast<GetDefaultProxy>(reinterpret_cast<void*>(
      GetProcAddress(winhttp, "WinHttpGetDefaultProxyConfiguration")));
  if (get == nullptr) {
    const ErrorCode error = LastError();
    FreeLibrary(winhttp);
    return error;
  }
  WINHTTP_PROXY_INFO info = {};
  if (!get(&info)) {
    const ErrorCode error = LastError();
    FreeLibrary(winhttp);
    return error;
  }
  SystemProxy proxy;
  proxy.set = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY &&
              info.lpszProxy != nullptr && *info.lpszProxy != L'\0';
  if (proxy.set) {
    proxy.proxy = Narrow(info.lpszProxy);
    proxy.bypass = Narrow(info.lpszProxyBypass);
  }
  if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  FreeLibrary(winhttp);
  return proxy;
}

}  // namespace morvane::platform
