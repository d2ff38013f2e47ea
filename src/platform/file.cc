// What File does alike on every system; reading, writing and closing are in
// posix/file.cc and win32/file.cc.
#include "platform/file.h"

#include <utility>

namespace morvane::platform {

// A close that fails here has nobody to tell; callers that care close first.
File::~File() { static_cast<void>(Close()); }

File::File(File&& other) noexcept
    : native_(std::exchange(other.native_, kNone)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    static_cast<void>(Close());
    native_ = std::exchange(other.native_, kNone);
  }
  return *this;
}

}  // namespace morvane::platform
