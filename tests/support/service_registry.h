// The registry file of a service under test, kept in one place so that every
// test that starts the module or the program configures it alike.
#ifndef MORVANE_TESTS_SUPPORT_SERVICE_REGISTRY_H_
#define MORVANE_TESTS_SUPPORT_SERVICE_REGISTRY_H_

#include <string>

namespace morvane::testing {

// Spool folder `folder` + "spool/", log folder `folder` + "logs/".
// `timer_line` is a whole line such as "\"timer\"=\"1\"\n", or empty for
// a configuration without "timer"; an empty `log_file` asks for the
// time-stamped log.
inline std::string ServiceRegistry(const std::string& folder,
                                   const std::string& script,
                                   const std::string& timer_line,
                                   const std::string& log_file) {
  std::string text =
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Morvane]\n"
      "\"path\"=\"" +
      folder +
      "spool/\"\n"
      "\"script\"=\"" +
      script + "\"\n" + timer_line + "\"LogPath\"=\"" + folder + "logs/\"\n";
  if (!log_file.empty()) text += "\"LogFile\"=\"" + log_file + "\"\n";
  return text;
}

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_SERVICE_REGISTRY_H_
