// A temporary folder for a test, removed with everything in it at the end.
#ifndef MORVANE_TESTS_SUPPORT_TEMP_DIR_H_
#define MORVANE_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace morvane::testing {

class TempDir final {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder with its final separator, ready for plain concatenation.
  const std::string& path() const { return path_; }

  // Writes `bytes` to path() + `name`.
  void WriteFile(const std::string& name, const std::string& bytes) const;
  // The bytes of path() + `name`, or "<missing>" when it can't be read.
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_TEMP_DIR_H_
