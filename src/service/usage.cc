/*
 * Builds the help and version texts and sends one of them out. RunHelp takes the usage when the
 * command line asks for help and the version otherwise, then writes it to stdout or shows it in an
 * information box. The usage joins fixed paragraphs with the platform's own notes from SystemNotes
 * and SystemEnvironmentNotes, so its middle part differs from one system to another.
 */
#include "service/usage.h"

#include <cstdio>

#include "platform/system_notes.h"

namespace morvane {

// The program's name appears only in the first line. The platform notes sit between the switch
// paragraph and the optional settings, and the environment notes come right after the
// "Environment:" heading.
std::string UsageText(const std::string& program) {
  // "Usage: " + program is already a std::string, so each later + appends to it, while the
  // adjacent literals between the calls merge into single literals at compile time.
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
         "  -check       check the configuration, one line a step: the\n"
         "               folders, CAFile, the URL, the proxy, the lookup, the\n"
         "               connection and the TLS handshake; posts nothing; exit\n"
         "               code 0 when every step passed (also --check)\n"
         "  -help        this text (also -h, -?, --help)\n"
         "  -version     the version\n"
         "Without a switch the program runs as the service under the service\n"
         "manager; started any other way it writes one event-log entry and\n"
         "ends.\n"
         "\n" +
         platform::SystemNotes() +
         "Optional settings in the same key:\n"
         "  \"CAFile\"         PEM file of the only CAs that https trusts\n"
         "  \"timeout\"        seconds a post waits for the receiver (120)\n"
         "  \"RejectedPath\"   folder for the files the receiver refuses\n"
         "  \"Watch\"          1: also take a file as soon as it is written\n"
         "  \"ProxyServer\"    host:port of an http proxy that posts go\n"
         "                   through; \"system\" on Windows: WinHTTP's proxy\n"
         "  \"ProxyUser\"      the proxy's user (Basic authentication)\n"
         "  \"ProxyPassword\"  its password: text, or on Windows a REG_BINARY\n"
         "                   protected for the machine (see the README)\n"
         "  \"NoProxy\"        hosts that go direct, comma-separated: names,\n"
         "                   .suffixes, IPv4 or [IPv6] addresses\n"
         "\n"
         // One row per value that the configuration read takes.
         "Settings (text values, read at every start; a folder ends with its\n"
         "separator):\n"
         "  path          the spool folder (default: the current folder)\n"
         "  script        the URL posted to, http://... or https://...\n"
         "  timer         seconds between scans of the spool folder (required)\n"
         "  LogPath       the activity log's folder (default: this program's)\n"
         "  LogFile       one log file that every start appends to (default: a\n"
         "                new Log-<date>-<time>.txt per start)\n"
         "  timeout       seconds a post may wait, 0 for no limit (default: 120)\n"
         "  RejectedPath  folder for files the receiver refuses with a 4xx\n"
         "                (default: they stay in the spool folder and back off)\n"
         "  CAFile        PEM file of the only CAs that https trusts (default:\n"
         "                the system's)\n"
         "  Watch         1: also post a file as soon as it is closed in the\n"
         "                spool folder (default 0: at the next scan)\n"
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

// MORVANE_VERSION must expand to a string literal, since it is joined to its neighbours by literal
// concatenation: a version "x" gives "Morvane x" followed by a line feed.
std::string VersionText() { return "Morvane " MORVANE_VERSION "\n"; }

int RunHelp(const CommandLine& command_line, const std::string& program,
            platform::MessageBoxes& boxes, bool to_stdout) {
  // Help wins whenever command_line.help is set; every other call shows the version, which is why
  // a caller must ask for one of the two.
  const std::string text =
      command_line.help ? UsageText(program) : VersionText();
  // Both texts end in a line feed, so trimming the last character for the box removes exactly that
  // line end and can never underflow on an empty text.
  if (to_stdout) {
    // The write uses the exact byte count rather than a formatted print, so the text goes out
    // unchanged, and the flush pushes it out before the exit code is returned.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  } else {
    // A box needs no final line end.
    boxes.Show("Morvane", std::string_view(text).substr(0, text.size() - 1),
               platform::MessageBoxKind::kInformation);
  }
  // The exit code is 0 for both texts and both destinations.
  return 0;
}

}  // namespace morvane
