// Windows error numbers and their system message texts. Both platforms show
// Windows numbers and texts in the log and the event log, so an
// administrator reads the same words wherever the service runs. Pure
// lookups: any thread may call them.
#ifndef MORVANE_PLATFORM_SYSTEM_ERROR_H_
#define MORVANE_PLATFORM_SYSTEM_ERROR_H_

#include <cstdint>
#include <string>

namespace morvane::platform {

// Windows error codes the program produces or tests for.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorBrokenPipe = 109;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorFilenameTooLong = 206;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorDirectory = 267;  // not a folder
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t kErrorServiceExists = 1073;
inline constexpr std::uint32_t kErrorIoDevice = 1117;
inline constexpr std::uint32_t kErrorNoSystemResources = 1450;

// The system's message text for a code (FormatMessageA on Windows, a table
// of the same texts on Linux), with trailing blanks, line ends and periods
// removed. Empty when the system has no text for the code.
std::string SystemErrorText(std::uint32_t code);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SYSTEM_ERROR_H_
