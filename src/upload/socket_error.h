// The text of a failed socket operation: "Socket Error # ", the Windows
// Sockets number, CR LF and the number's text (nothing after the CR LF for
// a number without a text). Any thread.
#ifndef MORVANE_UPLOAD_SOCKET_ERROR_H_
#define MORVANE_UPLOAD_SOCKET_ERROR_H_

#include <cstdint>
#include <string>

namespace morvane {

std::string SocketErrorMessage(std::uint32_t code);

// The text of a Windows Sockets number; empty for a number without one.
std::string SocketErrorText(std::uint32_t code);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_SOCKET_ERROR_H_
