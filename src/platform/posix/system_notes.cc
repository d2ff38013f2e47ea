/*
 * Returns fixed help texts for the Linux build: where configuration, logs and start failures go,
 * and which environment variables it reads.
 */
#include "platform/system_notes.h"

namespace morvane::platform {

std::string SystemNotes() {
  return "Configuration: the file named by MORVANE_REGISTRY (default\n"
         "  /etc/morvane/registry.reg), key "
         "[HKEY_LOCAL_MACHINE\\Software\\Morvane].\n"
         "Activity log: in the folder \"LogPath\" (/var/log/morvane/ in the\n"
         "  packaged configuration).\n"
         "Start failures and warnings: the system log, "
         "journalctl -t Morvane.\n"
         "Service: systemctl start|stop|status Morvane.\n";
}

std::string SystemEnvironmentNotes() {
  // The two-space indent and padded names line up with SystemNotes' continuation lines.
  return "  MORVANE_REGISTRY          the configuration file\n"
         "  MORVANE_UNIT_DIR          where -install writes Morvane.service\n"
         "                            (default /etc/systemd/system)\n";
}

}  // namespace morvane::platform
