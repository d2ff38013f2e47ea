// The part of the program's help that differs between the systems: where
// the configuration, the activity log and the event-log entries are, and
// the environment variables this layer reads. Any thread may call it.
#ifndef MORVANE_PLATFORM_SYSTEM_NOTES_H_
#define MORVANE_PLATFORM_SYSTEM_NOTES_H_

#include <string>

namespace morvane::platform {

// Lines of text, each ending in LF, ready to follow the list of switches.
std::string SystemNotes();

// The environment variables this layer reads, one line each ("  NAME  what
// it does"), each ending in LF; empty when there are none.
std::string SystemEnvironmentNotes();

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SYSTEM_NOTES_H_
