// The spool folder of an upload test: "spool" inside the test's TempDir,
// made at once, and named as the service is given it, ending with the
// system's own separator.
#ifndef MORVANE_TESTS_SUPPORT_SPOOL_FOLDER_H_
#define MORVANE_TESTS_SUPPORT_SPOOL_FOLDER_H_

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace morvane::testing {

class SpoolFolder final {
 public:
  explicit SpoolFolder(const TempDir& dir) : dir_(dir) {
    std::filesystem::create_directory(dir.path() + "spool");
  }

  // The folder with its final separator, as the "path" value holds it.
  std::string Path() const { return dir_.path() + Relative(""); }
  // The separator the folder's names are made with.
  char Separator() const { return dir_.path().back(); }
  void Drop(const std::string& name, const std::string& bytes) const {
    dir_.WriteFile(Relative(name), bytes);
  }
  bool Has(const std::string& name) const {
    return dir_.Exists(Relative(name));
  }
  // The bytes of a file in the folder, or "<missing>".
  std::string Read(const std::string& name) const {
    return dir_.ReadFile(Relative(name));
  }

 private:
  std::string Relative(const std::string& name) const {
    return "spool" + std::string(1, Separator()) + name;
  }

  const TempDir& dir_;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_SPOOL_FOLDER_H_
