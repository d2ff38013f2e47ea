/*
 * Turns a numeric system error code into a readable English message by looking it up in a fixed
 * table of code and text pairs. The table is constant data built at compile time, so every call
 * gives the same text for the same code and needs no shared state.
 */
#include "platform/system_error.h"

#include "base/code_text.h"

namespace morvane::platform {
namespace {

using morvane::CodeText;

// Windows' own message texts (less their final period) for the codes that
// the Linux layer can produce, so that logs read alike on both systems.
constexpr CodeText kTexts[] = {
    {1, "Incorrect function"},
    {2, "The system cannot find the file specified"},
    {3, "The system cannot find the path specified"},
    {4, "The system cannot open the file"},
    {5, "Access is denied"},
    {6, "The handle is invalid"},
    {8, "Not enough memory resources are available to process this command"},
    {19, "The media is write protected"},
    {21, "The device is not ready"},
    {23, "Data error (cyclic redundancy check)"},
    {32,
     "The process cannot access the file because it is being used by another "
     "process"},
    {33,
     "The process cannot access the file because another process has locked "
     "a portion of the file"},
    {38, "Reached the end of the file"},
    {39, "The disk is full"},
    {50, "The request is not supported"},
    {80, "The file exists"},
    {87, "The parameter is incorrect"},
    {109, "The pipe has been ended"},
    {112, "There is not enough space on the disk"},
    {123, "The filename, directory name, or volume label syntax is incorrect"},
    {145, "The directory is not empty"},
    {183, "Cannot create a file when that file already exists"},
    {206, "The filename or extension is too long"},
    {267, "The directory name is invalid"},
    {1060, "The specified service does not exist as an installed service"},
    {1063, "The service process could not connect to the service controller"},
    {1073, "The specified service already exists"},
    {1117, "The request could not be performed because of an I/O device error"},
    {1450,
     "Insufficient system resources exist to complete the requested service"},
};

}  // namespace

// The table lists its codes in ascending order. A code missing from it gets whatever
// LookUpCodeText returns for a miss, passed on unchanged.
std::string SystemErrorText(std::uint32_t code) {
  // Copies the looked-up text into a std::string that the caller owns.
  return std::string(LookUpCodeText(kTexts, code));
}

}  // namespace morvane::platform
