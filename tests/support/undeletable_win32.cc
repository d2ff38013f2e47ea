#include "support/undeletable.h"

#include <windows.h>

namespace morvane::testing {

// DeleteFileA refuses a read-only file with error 5 (access denied).
bool SetUndeletable(const std::string& name, bool on) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  attributes = on ? (attributes | FILE_ATTRIBUTE_READONLY)
                  : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return SetFileAttributesA(name.c_str(), attributes) != 0;
}

}  // namespace morvane::testing
