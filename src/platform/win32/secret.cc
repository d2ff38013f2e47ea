#include "platform/secret.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstring>

#include "platform/win32/last_error.h"

namespace morvane::platform {

Result<std::string> UnprotectSecret(std::string_view protected_bytes) {
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(protected_bytes.size());
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(protected_bytes.data()));
  DATA_BLOB out = {};
  // No prompt: a service has nobody to ask.
  if (!CryptUnprotectData(&in, /*ppszDataDescr=*/nullptr,
                          /*pOptionalEntropy=*/nullptr, /*pvReserved=*/nullptr,
                          /*pPromptStruct=*/nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return LastError();
  }
  std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The plain bytes don't stay behind in freed memory.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  // Text stored with its final NUL, as the registry keeps text, reads the
  // same as without it.
  return secret.substr(0, secret.find('\0'));
}

}  // namespace morvane::platform
