// The command line: splitting a raw command line into arguments and finding
// the switches, checked against the rules written out plainly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "service/command_line.h"

namespace {

// "-" or "/" and then exactly the name, ASCII letters in any case.
bool PlainIsSwitch(std::string_view argument, std::string_view name) {
  if (argument.size() != name.size() + 1) return false;
  if (argument[0] != '-' && argument[0] != '/') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = argument[i + 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

bool AnyIs(const std::vector<std::string>& arguments, std::string_view name) {
  for (const std::string& argument : arguments) {
    if (PlainIsSwitch(argument, name)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> arguments = morvane::SplitArguments(text);

  // The arguments, run together, are the text without its quotes and
  // without the blanks outside quotes; none is empty unless quoted.
  std::string kept;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted || (c != ' ' && c != '\t')) {
      kept.push_back(c);
    }
  }
  std::string joined;
  for (const std::string& argument : arguments) joined += argument;
  if (joined != kept) std::abort();
  if (text.find('"') == std::string_view::npos) {
    for (const std::string& argument : arguments) {
      if (argument.empty()) std::abort();
    }
  }

  const morvane::CommandLine line = morvane::ParseCommandLine(arguments);
  const bool install = AnyIs(arguments, "install");
  const bool uninstall = !install && AnyIs(arguments, "uninstall");
  if (line.install != install || line.uninstall != uninstall ||
      line.silent != ((install || uninstall) && AnyIs(arguments, "silent")) ||
      line.console != AnyIs(arguments, "console")) {
    std::abort();
  }
  for (const std::string& argument : arguments) {
    for (std::string_view name :
         {"install", "uninstall", "silent", "console"}) {
      if (morvane::IsSwitch(argument, name) != PlainIsSwitch(argument, name)) {
        std::abort();
      }
    }
  }
  return 0;
}
