/*
 * Serves registry keys from a text file in the format of regedit exports, named by
 * MORVANE_REGISTRY or else the default path. OpenMachineKey reads the whole file once, then
 * decodes and parses the requested section into a State that later queries read without touching
 * the file again. A missing file is created holding just the key's header, and a missing section
 * is appended when the file's encoding allows it; in both cases the key opens with no values.
 * Value names match without regard to case.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/ascii.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/scoped_fd.h"
#include "platform/system_error.h"

namespace morvane::platform {
namespace {

constexpr char kDefaultRegistryFile[] = "/etc/morvane/registry.reg";

std::string RegistryFileName() {
  const char* env = std::getenv("MORVANE_REGISTRY");
  // An empty variable counts as unset.
  return (env != nullptr && *env != '\0') ? env : kDefaultRegistryFile;
}

// The whole file, or the errno that kept it from being read (ENODEV for
// anything but a regular file). A FIFO or a device would hold the start up
// for as long as nobody writes to it, so it is opened without waiting and
// never read.
bool ReadWholeFile(const std::string& name, std::string* text, int* error,
                   mode_t* mode) {
  const ScopedFd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_valid()) {
    *error = errno;
    return false;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    *error = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = ENODEV;
    return false;
  }
  *mode = st.st_mode;
  text->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool AppendToFile(const std::string& name, const std::string& bytes,
                  bool create) {
  // With create, O_EXCL makes the call fail rather than append to a file that appeared meanwhile.
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  ScopedFd fd(open(name.c_str(), flags, 0644));
  if (!fd.is_valid()) return false;
  // A short write or a failing close both make the append fail.
  bool ok = write(fd.get(), bytes.data(), bytes.size()) ==
            static_cast<ssize_t>(bytes.size());
  return fd.Close() == 0 && ok;
}

}  // namespace

// The key's values as the file held them when it was opened; the service
// reads each start's values once, so a later change waits for the next.
struct RegistryKey::State {
  bool open = false;
  std::vector<RegistryValue> values;

  const RegistryValue* Find(const std::string& name) const {
    // A key that could not be opened holds no values and finds nothing.
    if (!open) return nullptr;
    for (const RegistryValue& value : values) {
      if (ascii::EqualsIgnoreCase(value.name, name)) return &value;
    }
    return nullptr;
  }
};

RegistryKey::RegistryKey(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;

Result<RegistryValueInfo> RegistryKey::QueryInfo(
    const std::string& name) const {
  if (!state_->open) return ErrorCode(kErrorInvalidHandle);
  const RegistryValue* value = state_->Find(name);
  if (value == nullptr) return ErrorCode(kErrorFileNotFound);
  return RegistryValueInfo{value->type,
                           static_cast<std::uint32_t>(value->data.size())};
}

Result<RegistryData> RegistryKey::QueryData(const std::string& name,
                                            std::uint32_t size) const {
  if (!state_->open) return ErrorCode(kErrorInvalidHandle);
  const RegistryValue* value = state_->Find(name);
  if (value == nullptr) return ErrorCode(kErrorFileNotFound);
  // size is the room the caller has: a four-byte dword asked for with size 2 gives kErrorMoreData.
  if (value->data.size() > size) return ErrorCode(kErrorMoreData);
  return RegistryData{value->type, value->data};
}

RegistryKey OpenMachineKey(const std::string& path) {
  // Trailing backslashes are dropped so the name matches a section header, whose name the parser
  // strips the same way: path "Software\M\" gives "HKEY_LOCAL_MACHINE\Software\M".
  std::string key_name = "HKEY_LOCAL_MACHINE\\" + path;
  while (!key_name.empty() && key_name.back() == '\\') key_name.pop_back();
  const std::string file = RegistryFileName();

  std::string bytes;
  int error = 0;
  std::vector<RegistryValue> values;
  bool open = false;
  std::string unusable_reason;
  std::string exposure;
  mode_t mode = 0;
  if (ReadWholeFile(file, &bytes, &error, &mode)) {
    // Group or world read bits only produce a warning text in exposure_; the file is still used.
    if ((mode & (S_IRGRP | S_IROTH)) != 0) {
      exposure = "Registry file " + file +
                 " can be read by its group or by all users (chmod 600 " +
                 file + ")";
    }
    bool appendable = false;
    const std::string text = DecodeRegistryFile(bytes, &appendable);
    open = ParseRegistryKey(text, key_name, &values);
    // Not found and not appendable (UTF-16 text or NUL bytes): the key stays closed.
    if (!open && appendable) {
      // Creation allowed: the missing key is added, empty.
      std::string section;
      // Keeps the new header off the file's last line and leaves a blank line before it.
      if (!text.empty() && text.back() != '\n') section += "\n";
      section += "\n[" + key_name + "]\n";
      open = AppendToFile(file, section, /*create=*/false);
    }
  } else if (error == ENOENT) {
    open = AppendToFile(file, "REGEDIT4\n\n[" + key_name + "]\n",
                        /*create=*/true);
  } else if (error == ENODEV) {
    unusable_reason = "Registry file " + file + " is not a regular file";
  }
  auto state = std::make_unique<RegistryKey::State>();
  state->open = open;
  state->values = std::move(values);
  RegistryKey key(std::move(state));
  key.unusable_reason_ = std::move(unusable_reason);
  key.location_ = file + ", key [" + key_name + "]";
  key.exposure_ = std::move(exposure);
  return key;
}

}  // namespace morvane::platform
