/*
 * Returns fixed help text that says where this platform keeps configuration, the activity log,
 * start failures and service commands. The environment notes are empty here.
 */
#include "platform/system_notes.h"

namespace morvane::platform {

std::string SystemNotes() {
  return "Configuration: the registry key "
         "HKEY_LOCAL_MACHINE\\Software\\Morvane.\n"
         "Activity log: in the folder \"LogPath\" (default: this program's\n"
         "  folder).\n"
         "Start failures and warnings: Event Viewer, Windows Logs >\n"
         "  Application, source Morvane.\n"
         "Service: net start Morvane, net stop Morvane.\n";
}

std::string SystemEnvironmentNotes() { return std::string(); }

}  // namespace morvane::platform
