#include "platform/event_log.h"

#include <cstdio>

namespace morvane::platform {

void EchoingEventLog::WriteError(const std::string& source,
                                 const std::string& text) {
  inner_.WriteError(source, text);
  std::fprintf(stderr, "event %s: %s\n", source.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace morvane::platform
