// `morvane -check`: reads the configuration as a start would, then tries in
// turn what a post needs (the folders, the CAFile, the URL, the proxy, the
// lookup, the connection and for https the handshake) through the very
// code the service posts with, and tells one line per step: what it found,
// or why it failed and what to fix. It sends no request (a tunnel's
// CONNECT is the proxy's part of the connection), writes no log line and
// never shows the proxy's password. Main thread only.
#ifndef MORVANE_SERVICE_CHECK_H_
#define MORVANE_SERVICE_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box.h"

namespace morvane {

class CheckReport {
 public:
  // "ok    <step>: <found>"
  void Pass(std::string_view step, std::string_view found);
  // "FAIL  <step>: <found> -- fix: <fix>"
  void Fail(std::string_view step, std::string_view found,
            std::string_view fix);
  // "--    <step>: <why>": a step that could not be tried.
  void Skip(std::string_view step, std::string_view why);

  bool passed() const { return failed_ == 0; }
  const std::vector<std::string>& lines() const { return lines_; }
  // Every line and a last one that sums up, each ending in LF.
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
  int checked_ = 0;
  int failed_ = 0;
};

// Checks the configuration of the key `key_path` below HKEY_LOCAL_MACHINE.
CheckReport RunChecks(const std::string& key_path);

// The -check switch: the report of the key `key_path` (the service's is
// kConfigurationKey), on stdout when `to_stdout`, otherwise in a box
// captioned "Morvane" (information when every step passed, error
// otherwise). Returns the process's exit code: 0 when every step passed,
// else 1.
int RunCheck(const std::string& key_path, platform::MessageBoxes& boxes,
             bool to_stdout);

}  // namespace morvane

#endif  // MORVANE_SERVICE_CHECK_H_
