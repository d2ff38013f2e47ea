// Spool file operations on Windows: the ANSI file functions, so that 8-bit
// names travel as bytes, and GetLastError codes returned as they are.
// Used by the upload cycle's thread only.
#include "platform/spool_files.h"

#include <windows.h>

#include "platform/system_error.h"
#include "platform/win32/last_error.h"

namespace morvane::platform {

const std::size_t kLongestSpoolPath = MAX_PATH - 1;

Result<std::vector<std::string>> ListSpoolFiles(const std::string& mask) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(mask.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::vector<std::string>();
    return ErrorCode(error);
  }
  std::vector<std::string> names;
  do {
    names.emplace_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return names;
}

Result<File> OpenSpoolFile(const std::string& name, FileSnapshot* snapshot) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  File opened(reinterpret_cast<std::intptr_t>(file));
  if (snapshot != nullptr) {
    Result<FileSnapshot> now = opened.Snapshot();
    if (!now.ok()) return now.error();
    *snapshot = now.value();
  }
  return opened;
}

const bool kSpoolFileStaysOpenUntilDeleted = false;

ErrorCode DeleteSpoolFileIfUnchanged(const std::string& name,
                                     const FileSnapshot& read, File& reading) {
  // Its sharing would refuse the DELETE access below.
  static_cast<void>(reading.Close());
  // DELETE access without write or delete sharing: while this handle is
  // open no writer gets at the file and no new version can be renamed over
  // it, and a writer that already has it fails the open with 32. A link is
  // opened itself, never the file it names, so nothing outside the folder
  // can go; as a link is not the file that was read, it is kept.
  HANDLE handle =
      CreateFileA(name.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                  /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  File file(reinterpret_cast<std::intptr_t>(handle));
  Result<FileSnapshot> now = file.Snapshot();
  if (!now.ok()) return now.error();
  if (now.value() != read) return ErrorCode(kErrorSharingViolation);
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    // A read-only file says 5 here, as DeleteFileA would.
    return LastError();
  }
  // Marked so, the file goes as this handle is closed.
  return file.Close();
}

void PrepareSpoolText(char* /*data*/, std::size_t /*size*/) {}

ErrorCode MoveSpoolFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED)) return kOk;
  ErrorCode error = LastError();
  if (error.code() == kErrorFileExists) return ErrorCode(kErrorAlreadyExists);
  return error;
}

}  // namespace morvane::platform
