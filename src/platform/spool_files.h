// The file operations of the upload cycle: the folder search, reading a
// spool file, deleting it. Errors are Windows error numbers (0 = success),
// as the activity log shows them.
#ifndef MORVANE_PLATFORM_SPOOL_FILES_H_
#define MORVANE_PLATFORM_SPOOL_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/log_file.h"

namespace morvane::platform {

// A listing of the entries that match `<prefix>*.txt` (FindFirstFileA,
// FindNextFileA, FindClose). Every kind of entry is listed, folders
// included; names are as the file system reports them, without the folder.
// On Linux, the prefix's folder part is listed and every entry whose name
// starts with the rest of the prefix and ends in ".txt", in any case, matches
// ("." and ".." excluded).
class DirectorySearch {
 public:
  DirectorySearch();  // defined where State is complete
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Starts the search for `mask` (a prefix followed by "*.txt"). False when
  // nothing matches or the search can't start; the search is then closed.
  bool First(const std::string& mask, std::string* name);
  // False when there is no further entry or the search fails.
  bool Next(std::string* name);
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Opens a file for reading, shared for reading only (CreateFileA with
// GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING). On Linux: O_NOFOLLOW and a
// regular file only (else 5); a file another process holds open for writing
// gives 32. Returns 0 and sets `handle`, or the error code.
std::uint32_t OpenSpoolFile(const std::string& name, FileHandle* handle);

// Reads up to `size` bytes (ReadFile). Returns 0 with `*got` bytes (0 at the
// end of the file), or the error code.
std::uint32_t ReadSpoolFile(FileHandle handle, char* buffer, std::uint32_t size,
                            std::uint32_t* got);

// The file's size in bytes (GetFileSizeEx), so that a reader can make room
// for the whole text at once. Returns 0 or the error code.
std::uint32_t SpoolFileSize(FileHandle handle, std::uint64_t* size);

// A hint that `size` bytes at `data` are about to be filled, front to back,
// with a spool file's text. On Linux a span of tens of MiB is backed by huge
// pages where the system allows it, which spares most of the page faults of
// filling it; elsewhere, and for smaller spans, nothing happens.
void PrepareSpoolText(char* data, std::size_t size);

// Returns 0 or the error code of CloseHandle.
std::uint32_t CloseSpoolFile(FileHandle handle);

// DeleteFileA: returns 0 or the error code; a folder or a vanished file
// fails.
std::uint32_t DeleteSpoolFile(const std::string& name);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SPOOL_FILES_H_
