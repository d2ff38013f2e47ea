/*
 * Hands each entry to the wrapped log first, then prints it on stderr and flushes so a console
 * sees it at once.
 */
#include "platform/event_log.h"

#include <cstdio>

namespace morvane::platform {

void EchoingEventLog::Write(EventType type, const std::string& source,
                            const std::string& text) {
  inner_.Write(type, source, text);
  std::fprintf(stderr, "event %s: %s\n", source.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace morvane::platform
