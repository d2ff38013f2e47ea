// The REGEDIT4-style text that stands in for the registry on Linux: the
// parser for one key's values. Bytes are taken as they are (8-bit text);
// key and value names compare without regard to case.
#ifndef MORVANE_PLATFORM_POSIX_REGISTRY_FILE_H_
#define MORVANE_PLATFORM_POSIX_REGISTRY_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform {

struct RegistryValue {
  std::string name;
  std::uint32_t type;
  std::string data;  // as the registry holds it: REG_SZ with its final NUL
};

// The file's bytes as the parser takes them. An export of Windows regedit
// (UTF-16 LE after its byte order mark) becomes UTF-8, and a UTF-8 byte
// order mark is dropped; other bytes stay as they are. `appendable` tells
// whether the file is 8-bit text that a missing key may be added to: never
// a UTF-16 file or one holding NUL bytes, which the service can't write
// without spoiling.
std::string DecodeRegistryFile(std::string_view bytes, bool* appendable);

// The values of `key_name` (such as HKEY_LOCAL_MACHINE\Software\Morvane) in
// `text`, later lines replacing earlier ones of the same name. A line that
// names a value but can't be parsed gives that value a non-text type with
// data, so that reading it fails; a line that names nothing is ignored.
// Returns false when the file has no section for the key.
bool ParseRegistryKey(std::string_view text, std::string_view key_name,
                      std::vector<RegistryValue>* values);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_POSIX_REGISTRY_FILE_H_
