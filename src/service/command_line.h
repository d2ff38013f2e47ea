// The process's command line: how arguments are split and which switches
// choose the mode (registration, unregistration, help, version, the check
// of the configuration, console or service mode).
// Pure functions over text; any thread may call them.
#ifndef MORVANE_SERVICE_COMMAND_LINE_H_
#define MORVANE_SERVICE_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The switches found. `install` wins over `uninstall`, so at most one of them
// is set; `silent` is set only together with one of them. `help` (HELP, H, ?
// or --help) and `version` (VERSION or --version) are set only without
// either of them, and `help` wins over `version`. `check` (CHECK or
// --check) is set only without any of these four.
struct CommandLine {
  bool install = false, uninstall = false, silent = false, console = false;
  bool help = false, version = false, check = false;
};

// Tests each argument (the program's own path excluded) against the switch
// names; every other argument is ignored.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Splits a raw command line at blanks; double quotes group blanks into an
// argument and are themselves removed.
std::vector<std::string> SplitArguments(std::string_view text);

// True when `argument` is "-" or "/" followed by exactly `name`, compared
// without regard to case: "/Install" is the switch INSTALL, "/installs" and
// "INSTALL" are not.
bool IsSwitch(std::string_view argument, std::string_view name);

}  // namespace morvane

#endif  // MORVANE_SERVICE_COMMAND_LINE_H_
