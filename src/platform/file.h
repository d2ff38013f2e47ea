// An open file of the activity log, the spool folder or the configuration
// (the CAFile), owning its system handle: it is closed when the File goes,
// on every path. The log and spool headers make their Files; this one opens
// a file to read, and reads, writes and closes them. A File is used by one
// thread at a time; failures are Windows error numbers.
#ifndef MORVANE_PLATFORM_FILE_H_
#define MORVANE_PLATFORM_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error_code.h"

namespace morvane::platform {

// Which file an open File is and how it stood at one moment: its volume and
// index on that volume (device and inode on Linux; on Windows the file index,
// with volume 0, as asking for the volume's serial number is costly there),
// its size and its last write time. Two snapshots of
// the same name compare unequal once the file was appended to, rewritten, or
// replaced by another; a rewrite that keeps the size within the file
// system's time-stamp granularity is the one change it can't see. The
// fields are only compared, so each system keeps its own units.
struct FileSnapshot {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // ns since 1970 on Linux, FILETIME on Windows

  friend bool operator==(const FileSnapshot&, const FileSnapshot&) = default;
};

class File final {
 public:
  // Not open: reads and writes fail with 6 (the handle is invalid).
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return native_ != kNone; }

  // Reads up to `size` bytes (ReadFile): how many came, 0 at the end.
  Result<std::uint32_t> Read(char* buffer, std::uint32_t size);
  // The size in bytes (GetFileSizeEx).
  Result<std::uint64_t> Size() const;
  // The file as it stands now (fstat; on Windows the file system's index,
  // GetFileInformationByHandleEx for the size and the write time).
  Result<FileSnapshot> Snapshot() const;
  // The next read starts again at the first byte.
  ErrorCode Rewind();
  // All of `bytes` with one write call (WriteFile), or nothing: a write the
  // system takes only in part (a full disk) is undone, the file cut back to
  // where it ended before, and fails (with 112, the disk is full, where the
  // system gave no reason).
  ErrorCode Write(std::string_view bytes);
  // Closes the file (CloseHandle); closing a File that is not open is no
  // failure.
  ErrorCode Close();

 private:
  // The files are made by these, each per operating system.
  friend Result<File> OpenFileToRead(const std::string& name);
  friend Result<File> CreateLogFile(const std::string& name);
  friend Result<File> OpenLogFileShared(const std::string& name);
  friend Result<File> OpenSpoolFile(const std::string& name,
                                    FileSnapshot* snapshot);
  friend ErrorCode DeleteSpoolFileIfUnchanged(const std::string& name,
                                              const FileSnapshot& read,
                                              File& reading);

  // The socket layer sends a file's bytes straight from it.
  friend class TcpSocket;

  // A descriptor on Linux, a HANDLE on Windows.
  static constexpr std::intptr_t kNone = -1;
  explicit File(std::intptr_t native) : native_(native) {}

  std::intptr_t native_ = kNone;
};

// Opens an existing file to read it, through links, sharing it with other
// readers (CreateFileA with GENERIC_READ and FILE_SHARE_READ; open with
// O_RDONLY).
Result<File> OpenFileToRead(const std::string& name);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_FILE_H_
