// The per-OS half of the sockets, kept to what differs between the systems:
// the start of its sockets and the numbers of a failed lookup, the calls
// themselves, which report kWsaWouldBlock when the caller must wait, and
// the one wait on a socket and an AbortLatch. platform/socket.cc builds
// every socket operation once on top of these, platform/host_lookup.cc the
// lookup; posix/socket.cc and win32/socket.cc define them. Same threading
// as socket.h.
#ifndef MORVANE_PLATFORM_SOCKET_OS_H_
#define MORVANE_PLATFORM_SOCKET_OS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error_code.h"
#include "platform/socket.h"

namespace morvane::platform::os {

// Readies the system's sockets before the first socket or lookup: starts
// Winsock once per process on Windows; nothing to do on Linux.
ErrorCode StartSockets();

// A socket address as the system's calls take it: a sockaddr_in or a
// sockaddr_in6, and its length. Written once for both systems, beside the
// lookup (host_lookup.cc).
struct SocketAddress {
  alignas(8) unsigned char bytes[32];
  int length;
};
SocketAddress SocketAddressOf(const IpAddress& address, std::uint16_t port);
// The port of a socket address the system filled in (getsockname).
std::uint16_t PortOf(const SocketAddress& address);
// AF_INET or AF_INET6.
int FamilyNumber(IpAddress::Family family);

// A failed getaddrinfo()'s result as a Windows Sockets number: Linux maps
// its EAI_* codes (11001 to 11004), Windows' already are such numbers.
std::uint32_t LookupErrorNumber(int status);

// A new stream socket of `family` that never blocks a call (on Windows from the
// moment a ReadyEvent is tied to it) and is not inherited by child
// processes on Linux.
Result<ScopedSocket> NewStreamSocket(
    IpAddress::Family family = IpAddress::Family::kIpv4);

// ok, kWsaWouldBlock while the attempt goes on, or why it failed.
ErrorCode StartConnect(NativeSocket socket, const IpAddress& address,
                       std::uint16_t port);

// Bytes taken, or kWsaWouldBlock; a broken connection never raises a signal.
Result<std::size_t> SendSome(NativeSocket socket,
                             std::span<const std::string_view> pieces);

// Bytes of the file `file` (a descriptor or HANDLE) from `offset` on taken
// by the socket (0: the file ended there), kWsaWouldBlock, or
// kWsaOperationNotSupported where the bytes can't go straight from the file.
Result<std::size_t> SendFileSome(NativeSocket socket, std::intptr_t file,
                                 std::uint64_t offset, std::size_t count);

// Bytes received (0: the peer ended the stream), or kWsaWouldBlock.
Result<std::size_t> ReceiveSome(NativeSocket socket, std::span<char> buffer);

void ShutdownSend(NativeSocket socket);
// The requests are already gathered into few large writes; Nagle's delay
// would only hold back the last small one.
void SetNoDelay(NativeSocket socket);
// Probes an idle connection, so that a peer gone without a word (a power
// cut, a half-open connection after a network change) ends the waits on it.
void SetKeepAlive(NativeSocket socket);

enum class Readiness {
  kReadable,   // data, the end of the stream, or a connection to accept
  kWritable,   // room to send, or a failure that the next send reports
  kConnected,  // a connection attempt ended; the wait yields its outcome
};
enum class Waited { kReady, kTimedOut };

// Waits until `socket` is ready for `what`, `abort` is set
// (kWsaConnectionAborted) or timeout_ms passed (< 0: no limit).
Result<Waited> Wait(NativeSocket socket, const ReadyEvent& ready,
                    Readiness what, const AbortLatch& abort, int timeout_ms);

}  // namespace morvane::platform::os

#endif  // MORVANE_PLATFORM_SOCKET_OS_H_
