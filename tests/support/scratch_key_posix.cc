#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>

#include "support/scratch_key.h"
#include "support/temp_dir.h"

namespace morvane::testing {

// The values go to a registry file of the test's own, rewritten whole at
// each Set; a later line for a name replaces an earlier one, as in the
// registry file's syntax.
struct ScratchKey::Store {
  TempDir dir;
  std::string text;
};

ScratchKey::ScratchKey() : store_(std::make_unique<Store>()) {
  std::random_device random;
  path_ = "Software\\MorvaneTest-" + std::to_string(random());
  store_->text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + path_ + "]\n";
  setenv("MORVANE_REGISTRY", (store_->dir.path() + "registry.reg").c_str(), 1);
}

ScratchKey::~ScratchKey() { unsetenv("MORVANE_REGISTRY"); }

void ScratchKey::Set(const std::string& name, std::uint32_t type,
                     std::string_view data) {
  char type_text[16];
  std::snprintf(type_text, sizeof type_text, "%x", type);
  std::string line = "\"" + name + "\"=hex(" + type_text + "):";
  for (std::size_t i = 0; i < data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x",
                  static_cast<unsigned char>(data[i]));
    line += byte;
  }
  store_->text += line + "\n";
  store_->dir.WriteFile("registry.reg", store_->text);
  // As the package installs the service's own: for root alone, since it
  // may hold the proxy's password.
  chmod((store_->dir.path() + "registry.reg").c_str(), 0600);
}

}  // namespace morvane::testing
