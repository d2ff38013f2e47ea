// Spool file operations on Linux: the folder search emulates the Windows
// "<prefix>*.txt" listing, and the open keeps the Windows guarantees that
// matter to a service running as root (no links followed, no special files,
// no file another process is still writing). Errors leave as Windows codes.
// Used by the upload cycle's thread only.
#include "platform/spool_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/posix/errno_map.h"
#include "platform/posix/scoped_fd.h"
#include "platform/posix/stat_snapshot.h"
#include "platform/spool_mask.h"
#include "platform/system_error.h"

namespace morvane::platform {

const std::size_t kLongestSpoolPath = PATH_MAX - 1;

namespace {

constexpr std::string_view kMaskTail = "*.txt";

// The folder part of a name, with its final '/', or "" for a bare name.
std::string_view FolderPart(std::string_view name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view()
                                         : name.substr(0, slash + 1);
}

// Windows tells a missing file (2) from a missing folder on the way (3);
// Linux says ENOENT for both, so the parent folder is looked at.
std::uint32_t MissingEntryError(const std::string& name) {
  std::string folder(FolderPart(name));
  if (folder.empty()) return kErrorFileNotFound;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return kErrorPathNotFound;
  }
  return kErrorFileNotFound;
}

ErrorCode ErrorForName(int error, const std::string& name) {
  if (error == ENOENT) return ErrorCode(MissingEntryError(name));
  return ErrorCode(WindowsErrorFromErrno(error));
}

// The kernel tells a lease holder that a writer wants in by sending it
// SIGIO, whose default action ends the process: a producer opening a spool
// file in the instant the service holds its lease would end the service.
// Nothing here asks for SIGIO, so it is ignored, once, before the first
// lease; a handler installed by someone else stays.
void IgnoreLeaseBreakSignal() {
  static const bool ignored = [] {
    struct sigaction current {};
    if (sigaction(SIGIO, nullptr, &current) == 0 &&
        current.sa_handler == SIG_DFL) {
      signal(SIGIO, SIG_IGN);
    }
    return true;
  }();
  static_cast<void>(ignored);
}

enum class Lease {
  kHeld,         // no one may open the file for writing until it goes
  kWritersIn,    // some descriptor has the file open for writing
  kUnavailable,  // the file system or the caller's rights allow none
};

// A read lease on `fd`, which must be open for reading only. It goes with
// the descriptor, or with F_SETLEASE F_UNLCK. A writer that comes meanwhile
// waits in its open until then.
Lease TakeReadLease(int fd) {
  IgnoreLeaseBreakSignal();
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::kHeld;
  return errno == EAGAIN || errno == EWOULDBLOCK ? Lease::kWritersIn
                                                 : Lease::kUnavailable;
}

// True when some descriptor, in this process or another, has the file open
// for writing: the kernel refuses a read lease then. Where no lease can be
// had, nothing can be told and the open goes ahead, as it would on a share
// without locking.
bool HeldOpenForWriting(int fd) {
  const Lease lease = TakeReadLease(fd);
  if (lease == Lease::kHeld) fcntl(fd, F_SETLEASE, F_UNLCK);
  return lease == Lease::kWritersIn;
}

// A writer waits for the read lease held on `fd` to go: the kernel has
// begun to break it, and F_GETLEASE tells the type it is to become. Without
// a lease nothing can be told.
bool AWriterWaits(int fd, bool lease_held) {
  return lease_held && fcntl(fd, F_GETLEASE) == F_UNLCK;
}

// Removes the sent file `name`, open as `fd` under a read lease. A producer
// that opened the name before it went waits in its open until the lease is
// given up, and then writes into whatever the name led to; were that a file
// without a name, its text would be lost, and Linux can't give an unlinked
// file its name back. So the name goes in two steps: first the file is
// renamed out of the listing's sight, then, unless a writer is found
// waiting on it (it is then named back and kept, to be posted again), it is
// unlinked. A writer that opens the name after the rename finds no file or
// makes a new one.
ErrorCode UnlinkUnlessAWriterWaits(const std::string& name, int fd,
                                   bool lease_held) {
  const std::string aside = name + ".sent";
  if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, aside.c_str(),
                RENAME_NOREPLACE) != 0) {
    // No room for the second name (taken, or too long): the file goes by
    // its own name, as far as the lease can tell.
    if (AWriterWaits(fd, lease_held)) return ErrorCode(kErrorSharingViolation);
    if (unlink(name.c_str()) != 0) return ErrorForName(errno, name);
    return kOk;
  }
  if (!AWriterWaits(fd, lease_held)) {
    if (unlink(aside.c_str()) != 0) return ErrorForName(errno, aside);
    return kOk;
  }
  // Back under its name; should a producer have made a new file of that
  // name meanwhile, under a name of its own beside it.
  if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, name.c_str(),
                RENAME_NOREPLACE) != 0) {
    const std::string stem =
        name.substr(0, name.size() - std::min(name.size(), kSpoolExtension.size()));
    const std::string extension = name.substr(stem.size());
    for (int n = 1; n < 1000; ++n) {
      const std::string beside = stem + "-" + std::to_string(n) + extension;
      if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, beside.c_str(),
                    RENAME_NOREPLACE) == 0 ||
          errno != EEXIST) {
        break;
      }
    }
  }
  return ErrorCode(kErrorSharingViolation);
}

}  // namespace

Result<std::vector<std::string>> ListSpoolFiles(const std::string& mask) {
  std::string_view view(mask);
  if (view.size() < kMaskTail.size() ||
      view.substr(view.size() - kMaskTail.size()) != kMaskTail) {
    return ErrorCode(kErrorInvalidName);
  }
  const SpoolMask spool_mask = SplitSpoolPrefix(
      view.substr(0, view.size() - kMaskTail.size()), "/");
  const std::string folder_name =
      spool_mask.folder.empty() ? "." : std::string(spool_mask.folder);
  DIR* dir = opendir(folder_name.c_str());
  // A folder that isn't there is a path not found, as on Windows.
  if (dir == nullptr) {
    return ErrorCode(errno == ENOENT ? kErrorPathNotFound
                                     : WindowsErrorFromErrno(errno));
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string_view found(entry->d_name);
    if (found == "." || found == "..") continue;
    if (MatchesSpoolMask(found, spool_mask.start)) names.emplace_back(found);
  }
  closedir(dir);
  return names;
}

Result<File> OpenSpoolFile(const std::string& name, FileSnapshot* snapshot) {
  // O_NONBLOCK: a FIFO must be refused, not wait for a writer. It stays set:
  // reads of a regular file never wait for anything it could skip.
  ScopedFd fd(open(name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.is_valid()) return ErrorForName(errno, name);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    return ErrorCode(WindowsErrorFromErrno(errno));
  }
  // A planted link, device, FIFO or socket must never make a root service
  // read and upload something else; Windows denies a folder the same way.
  if (!S_ISREG(st.st_mode)) return ErrorCode(kErrorAccessDenied);
  if (HeldOpenForWriting(fd.get())) return ErrorCode(kErrorSharingViolation);
  if (snapshot != nullptr) *snapshot = SnapshotOf(st);
  return File(fd.Release());
}

const bool kSpoolFileStaysOpenUntilDeleted = true;

ErrorCode DeleteSpoolFileIfUnchanged(const std::string& name,
                                     const FileSnapshot& read, File& reading) {
  File file = std::move(reading);  // closing it gives the lease up
  if (!file.is_open()) {
    // Opened as for reading, so that a link or a special file is never what
    // gets checked; the descriptor carries the lease.
    ScopedFd fd(open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC |
                                       O_NONBLOCK | O_NOCTTY));
    if (!fd.is_valid()) return ErrorForName(errno, name);
    file = File(fd.Release());
  }
  const int fd = static_cast<int>(file.native_);
  const Lease lease = TakeReadLease(fd);
  if (lease == Lease::kWritersIn) return ErrorCode(kErrorSharingViolation);
  // Looked at under the lease, so a writer that came and went before it
  // shows here. A descriptor opened by name above may have found another
  // file than the one read (a new version renamed over it): its identity
  // differs from `read`'s.
  struct stat now {};
  if (fstat(fd, &now) != 0) return ErrorCode(WindowsErrorFromErrno(errno));
  if (!S_ISREG(now.st_mode)) return ErrorCode(kErrorAccessDenied);
  if (SnapshotOf(now) != read) return ErrorCode(kErrorSharingViolation);
  // A new version renamed over the name since the file was opened is not
  // the file that was checked, and must stay.
  struct stat at_name {};
  if (lstat(name.c_str(), &at_name) != 0) return ErrorForName(errno, name);
  if (at_name.st_dev != now.st_dev || at_name.st_ino != now.st_ino) {
    return ErrorCode(kErrorSharingViolation);
  }
  return UnlinkUnlessAWriterWaits(name, fd, lease == Lease::kHeld);
}

void PrepareSpoolText(char* data, std::size_t size) {
  // Below 32 MiB malloc may hand out memory of its shared heap, where the
  // hint would outlive the text; above it every block is a mapping of its
  // own. Only whole huge pages inside the span are marked.
  constexpr std::size_t kOwnMappingSize = 32u << 20;
  constexpr std::uintptr_t kHugePage = 2u << 20;
  if (size < kOwnMappingSize) return;
  std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last <= first) return;
  // Only a hint: where huge pages are off the call fails and nothing changes.
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

ErrorCode MoveSpoolFile(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes "never replace" one step, so a file that appears
  // at `to` meanwhile is not overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return kOk;
  }
  if (errno == EEXIST) return ErrorCode(kErrorAlreadyExists);
  // ERROR_NOT_SAME_DEVICE, what MoveFileA says to another volume.
  if (errno == EXDEV) return ErrorCode(17);
  return ErrorForName(errno, to);
}

}  // namespace morvane::platform
