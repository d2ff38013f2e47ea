#include "service/usage.h"

#include <cstdio>

#include "platform/system_notes.h"

namespace morvane {

std::string UsageText(const std::string& program) {
  return "Usage: " + program +
         " [switch]\n"
         "\n"
         "Posts every *.txt file of the spool folder to the configured URL as\n"
         "one multipart/form-data field named after the file, and deletes the\n"
         "file once the receiver has answered 2xx.\n"
         "\n"
         "Switches (each written with - or /, in any case):\n"
         "  -install     register the service (started at every boot, not "
         "now)\n"
         "  -uninstall   remove the registration (stop the service first)\n"
         "  -silent      with -install or -uninstall: report only a failure\n"
         "  -console     run in the foreground: status lines and event-log\n"
         "               entries on stderr; Ctrl+C stops\n"
         "  -help        this text (also -h, -?, --help)\n"
         "  -version     the version\n"
         "Without a switch the program runs as the service under the service\n"
         "manager; started any other way it writes one event-log entry and\n"
         "ends.\n"
         "\n" +
         platform::SystemNotes() +
         "\n"
         "Further settings in the same key (text; the README has them all):\n"
         "  \"CAFile\", \"timeout\", \"RejectedPath\", \"Watch\", and\n"
         "  \"KeepAlive\"    \"1\" (default): a connection the receiver keeps\n"
         "                 open carries the next post; \"0\": a new connection\n"
         "                 for every post\n"
         "  \"Connections\"  how many posts may be under way at once, each on\n"
         "                 a connection of its own: \"1\" (default) to \"64\"\n"
         "\n"
         "Environment:\n" +
         platform::SystemEnvironmentNotes() +
         "  MORVANE_EVENTS_TO_STDERR  when set (to 1, say), event-log entries\n"
         "                            also go to stderr\n";
}

std::string VersionText() { return "Morvane " MORVANE_VERSION "\n"; }

int RunHelp(const CommandLine& command_line, const std::string& program,
            platform::MessageBoxes& boxes, bool to_stdout) {
  const std::string text =
      command_line.help ? UsageText(program) : VersionText();
  if (to_stdout) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  } else {
    // A box needs no final line end.
    boxes.Show("Morvane", std::string_view(text).substr(0, text.size() - 1),
               platform::MessageBoxKind::kInformation);
  }
  return 0;
}

}  // namespace morvane
