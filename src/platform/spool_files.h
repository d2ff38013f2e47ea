// The file operations of the upload cycle: the folder listing, opening a
// spool file for reading (the File reads and closes it), deleting it once
// sent, and only as it was read. Errors are Windows error numbers, as the
// activity log shows them. Used by the upload cycle's thread only.
#ifndef MORVANE_PLATFORM_SPOOL_FILES_H_
#define MORVANE_PLATFORM_SPOOL_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error_code.h"
#include "platform/file.h"

namespace morvane::platform {

// The entries that match `<prefix>*.txt` (FindFirstFileA, FindNextFileA,
// FindClose), in the order the file system gives them. Every kind of entry
// is listed, folders included; names are as the file system reports them,
// without the folder. On Linux, the prefix's folder part is listed and every
// entry whose name starts with the rest of the prefix and ends in ".txt", in
// any case, matches ("." and ".." excluded). No match: an empty listing. A
// search that can't start fails with the system's code; one that fails
// later ends the listing there.
Result<std::vector<std::string>> ListSpoolFiles(const std::string& mask);

// The longest folder plus name a spool file may have, in bytes: 259 on
// Windows (MAX_PATH less its NUL); on Linux whatever the system takes
// (PATH_MAX less its NUL), as Linux has no such field to fit.
extern const std::size_t kLongestSpoolPath;

// Opens a file for reading, shared for reading only (CreateFileA with
// GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING). On Linux: O_NOFOLLOW and a
// regular file only (else 5); a file another process holds open for writing
// gives 32. `snapshot`, where given, gets the file's state at the open, from
// the same system call that checked it.
Result<File> OpenSpoolFile(const std::string& name,
                           FileSnapshot* snapshot = nullptr);

// A hint that `size` bytes at `data` are about to be filled, front to back,
// with a spool file's text. On Linux a span of tens of MiB is backed by huge
// pages where the system allows it, which spares most of the page faults of
// filling it; elsewhere, and for smaller spans, nothing happens.
void PrepareSpoolText(char* data, std::size_t size);

// Deletes the spool file `name` only while it is still the file, and holds
// the bytes, that `read` was taken from: the same file (not a new one renamed
// over it), the same size and last write time. Writers are kept out from the
// check to the delete: on Windows the file is opened for DELETE without
// write sharing and deleted through that handle; on Linux a read lease is
// held (where the file system and the rights allow one), though a rename over
// the name in the instant between the last check and the unlink can't be
// kept out there. A file that changed, or that another process holds open
// for writing, is kept and gives 32, as is a link on Windows (the reader
// followed it, so the link is not what was read; Linux never reads one); a
// vanished file 2, a folder 5, a read-only file 5 (Windows) and an
// immutable one 5 (Linux).
//
// `reading` is the File the text was read through, or one that is not open.
// On Linux an open one is checked and leased itself, which spares opening
// the file again; on Windows it is closed first, as the system deletes no
// file that is open for reading. Either way it is closed on return.
ErrorCode DeleteSpoolFileIfUnchanged(const std::string& name,
                                     const FileSnapshot& read, File& reading);
// Whether the File a spool file was read through should stay open until the
// delete above, rather than be closed once read. On Linux an open
// descriptor keeps no writer out and is handed to the delete; on Windows
// the reading handle would keep writers out for the whole post.
extern const bool kSpoolFileStaysOpenUntilDeleted;

// Moves a spool file to `to` (MoveFileExA), never replacing an existing
// entry there: that fails with kErrorAlreadyExists. Another volume is
// allowed on Windows (a copy and a delete); on Linux it fails with 17.
ErrorCode MoveSpoolFile(const std::string& from, const std::string& to);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SPOOL_FILES_H_
