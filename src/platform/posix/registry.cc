#include "platform/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/ascii.h"
#include "platform/posix/registry_file.h"

namespace morvane::platform {
namespace {

constexpr char kDefaultRegistryFile[] = "/etc/morvane/registry.reg";

std::string RegistryFileName() {
  const char* env = std::getenv("MORVANE_REGISTRY");
  return (env != nullptr && *env != '\0') ? env : kDefaultRegistryFile;
}

bool ReadWholeFile(const std::string& name, std::string* text, int* error) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  text->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool AppendToFile(const std::string& name, const std::string& bytes,
                  bool create) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  int fd = open(name.c_str(), flags, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) ==
            static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

class FileRegistryKey : public RegistryKey {
 public:
  FileRegistryKey(bool open, std::vector<RegistryValue> values)
      : open_(open), values_(std::move(values)) {}

  bool QueryInfo(const std::string& name, std::uint32_t* type,
                 std::uint32_t* size) override {
    const RegistryValue* value = Find(name);
    if (value == nullptr) return false;
    *type = value->type;
    *size = static_cast<std::uint32_t>(value->data.size());
    return true;
  }

  bool QueryData(const std::string& name, std::uint32_t size,
                 std::uint32_t* type, std::string* data) override {
    const RegistryValue* value = Find(name);
    if (value == nullptr || value->data.size() > size) return false;
    *type = value->type;
    *data = value->data;
    return true;
  }

 private:
  const RegistryValue* Find(const std::string& name) const {
    if (!open_) return nullptr;
    for (const RegistryValue& value : values_) {
      if (ascii::EqualsIgnoreCase(value.name, name)) return &value;
    }
    return nullptr;
  }

  bool open_;
  std::vector<RegistryValue> values_;
};

}  // namespace

std::unique_ptr<RegistryKey> OpenMachineKey(const std::string& path) {
  std::string key_name = "HKEY_LOCAL_MACHINE\\" + path;
  while (!key_name.empty() && key_name.back() == '\\') key_name.pop_back();
  const std::string file = RegistryFileName();

  std::string text;
  int error = 0;
  std::vector<RegistryValue> values;
  bool open = false;
  if (ReadWholeFile(file, &text, &error)) {
    open = ParseRegistryKey(text, key_name, &values);
    if (!open) {
      // Creation allowed: the missing key is added, empty.
      std::string section;
      if (!text.empty() && text.back() != '\n') section += "\n";
      section += "\n[" + key_name + "]\n";
      open = AppendToFile(file, section, /*create=*/false);
    }
  } else if (error == ENOENT) {
    open = AppendToFile(file, "REGEDIT4\n\n[" + key_name + "]\n",
                        /*create=*/true);
  }
  return std::make_unique<FileRegistryKey>(open, std::move(values));
}

}  // namespace morvane::platform
