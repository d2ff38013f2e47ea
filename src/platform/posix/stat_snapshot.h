// A FileSnapshot from a stat record, so that the open of a spool file and
// File::Snapshot read the same fields the same way. Pure; any thread.
#ifndef MORVANE_PLATFORM_POSIX_STAT_SNAPSHOT_H_
#define MORVANE_PLATFORM_POSIX_STAT_SNAPSHOT_H_

#include <sys/stat.h>

#include <cstdint>

#include "platform/file.h"

namespace morvane::platform {

inline FileSnapshot SnapshotOf(const struct stat& st) {
  return FileSnapshot{
      .volume = static_cast<std::uint64_t>(st.st_dev),
      .index = static_cast<std::uint64_t>(st.st_ino),
      .size = static_cast<std::uint64_t>(st.st_size),
      .modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                  st.st_mtim.tv_nsec};
}

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_POSIX_STAT_SNAPSHOT_H_
