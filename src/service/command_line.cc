#include "service/command_line.h"

#include <algorithm>

#include "base/ascii.h"

namespace morvane {
namespace {

bool HasSwitch(const std::vector<std::string>& arguments,
               std::string_view name) {
  return std::any_of(
      arguments.begin(), arguments.end(),
      [name](const std::string& argument) { return IsSwitch(argument, name); });
}

// The GNU spelling "--name", which users try first for help, version and
// check.
bool HasLongSwitch(const std::vector<std::string>& arguments,
                   std::string_view name) {
  return std::any_of(
      arguments.begin(), arguments.end(), [name](const std::string& argument) {
        return argument.rfind("--", 0) == 0 &&
               IsSwitch(std::string_view(argument).substr(1), name);
      });
}

}  // namespace

bool IsSwitch(std::string_view argument, std::string_view name) {
  if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) {
    return false;
  }
  // ASCII folding only: the switch names are ASCII, and folding 8-bit bytes
  // through the C locale could make a foreign letter match one.
  return ascii::EqualsIgnoreCase(argument.substr(1), name);
}

std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  // A pair of quotes with nothing between still makes an (empty) argument,
  // so "" on a command line is not silently dropped.
  bool in_argument = false;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      in_argument = true;
    } else if (ascii::IsBlank(c) && !quoted) {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
    } else {
      current.push_back(c);
      in_argument = true;
    }
  }
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  result.install = HasSwitch(arguments, "install");
  result.uninstall = !result.install && HasSwitch(arguments, "uninstall");
  result.silent =
      (result.install || result.uninstall) && HasSwitch(arguments, "silent");
  result.console = HasSwitch(arguments, "console");
  const bool registering = result.install || result.uninstall;
  result.help = !registering &&
                (HasSwitch(arguments, "help") || HasSwitch(arguments, "h") ||
                 HasSwitch(arguments, "?") || HasLongSwitch(arguments, "help"));
  result.version =
      !registering && !result.help &&
      (HasSwitch(arguments, "version") || HasLongSwitch(arguments, "version"));
  result.check =
      !registering && !result.help && !result.version &&
      (HasSwitch(arguments, "check") || HasLongSwitch(arguments, "check"));
  return result;
}

}  // namespace morvane
