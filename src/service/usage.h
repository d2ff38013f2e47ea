// The program's own help (-help) and version (-version): their texts, and
// where they go: stdout when someone reads it, otherwise an information box
// like the registration's. Never reads the configuration or touches the
// service. Main thread only.
#ifndef MORVANE_SERVICE_USAGE_H_
#define MORVANE_SERVICE_USAGE_H_

#include <string>

#include "platform/message_box.h"
#include "service/command_line.h"

namespace morvane {

// The usage of the executable named `program` (its file name), ending in LF.
std::string UsageText(const std::string& program);

// "Morvane <version>" and LF; the version is the build's project version.
std::string VersionText();

// Shows the usage or the version, as `command_line` asks (it must ask for
// one): on stdout when `to_stdout`, otherwise in an information box
// captioned "Morvane". Returns the process's exit code, 0.
int RunHelp(const CommandLine& command_line, const std::string& program,
            platform::MessageBoxes& boxes, bool to_stdout);

}  // namespace morvane

#endif  // MORVANE_SERVICE_USAGE_H_
