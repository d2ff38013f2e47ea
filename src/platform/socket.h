// TCP client sockets (IPv4 and IPv6) for the HTTP client. Every call returns an
// ErrorCode or Result holding a Windows Sockets number on both platforms, so
// the log reads alike wherever the service runs; nothing here throws.
//
// One thread owns a TcpSocket and is the only one that uses or closes it.
// Another thread ends its waits only through the AbortLatch the socket was
// opened with; AbortLatch::Set() may come from any thread.
#ifndef MORVANE_PLATFORM_SOCKET_H_
#define MORVANE_PLATFORM_SOCKET_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_code.h"
#include "base/ip_address.h"

namespace morvane::platform {

class File;

// Windows Sockets numbers the program produces or tests for.
inline constexpr std::uint32_t kWsaInterrupted = 10004;
inline constexpr std::uint32_t kWsaWouldBlock = 10035;
inline constexpr std::uint32_t kWsaInvalidArgument = 10022;
inline constexpr std::uint32_t kWsaOperationNotSupported = 10045;
inline constexpr std::uint32_t kWsaAddressNotAvailable = 10049;
inline constexpr std::uint32_t kWsaNetworkUnreachable = 10051;
inline constexpr std::uint32_t kWsaConnectionAborted = 10053;
inline constexpr std::uint32_t kWsaConnectionReset = 10054;
inline constexpr std::uint32_t kWsaNoBufferSpace = 10055;
inline constexpr std::uint32_t kWsaShutdown = 10058;
inline constexpr std::uint32_t kWsaTimedOut = 10060;
inline constexpr std::uint32_t kWsaConnectionRefused = 10061;
inline constexpr std::uint32_t kWsaHostUnreachable = 10065;
inline constexpr std::uint32_t kWsaHostNotFound = 11001;
inline constexpr std::uint32_t kWsaTryAgain = 11002;
inline constexpr std::uint32_t kWsaNoRecovery = 11003;
inline constexpr std::uint32_t kWsaNoData = 11004;

// The system's socket handle: a descriptor on Linux, a SOCKET on Windows.
// Both fit here, and both systems spell "no socket" as all bits set.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// Owns one socket handle and closes it. Move-only.
class ScopedSocket final {
 public:
  ScopedSocket() = default;
  explicit ScopedSocket(NativeSocket socket) : socket_(socket) {}
  ~ScopedSocket() { Close(); }
  ScopedSocket(ScopedSocket&& other) noexcept : socket_(other.Release()) {}
  ScopedSocket& operator=(ScopedSocket&& other) noexcept {
    if (this != &other) {
      Close();
      socket_ = other.Release();
    }
    return *this;
  }

  bool is_valid() const { return socket_ != kNoSocket; }
  NativeSocket get() const { return socket_; }
  // Gives the handle up without closing it.
  NativeSocket Release() {
    NativeSocket socket = socket_;
    socket_ = kNoSocket;
    return socket;
  }
  // Closing twice is harmless.
  void Close();

 private:
  NativeSocket socket_ = kNoSocket;
};

// Ends the waits of every socket opened with it, at once and until Reset():
// each such wait, and each call made while the latch is set, fails with
// kWsaConnectionAborted. Set() from any thread; Reset() only while no
// socket tied to the latch is in use.
class AbortLatch final {
 public:
  AbortLatch();
  ~AbortLatch();
  AbortLatch(const AbortLatch&) = delete;
  AbortLatch& operator=(const AbortLatch&) = delete;

  // Not ok when the system had no wake-up object to give; every socket
  // opened with the latch then fails with this.
  ErrorCode status() const { return status_; }

  void Set();
  void Reset();
  bool is_set() const { return set_.load(std::memory_order_acquire); }

  // What a wait watches besides the socket: an eventfd on Linux, a manual
  // reset event on Windows.
  std::intptr_t wake_handle() const { return wake_; }

 private:
  std::atomic<bool> set_{false};
  std::intptr_t wake_ = -1;
  ErrorCode status_;
};

// What a wait on one socket needs besides the socket itself: on Windows the
// event that WSAEventSelect signals; on Linux poll() takes the descriptor
// and this holds nothing. Move-only.
class ReadyEvent final {
 public:
  // Ties a new event to `socket` (which this makes non-blocking on Windows).
  static Result<ReadyEvent> For(NativeSocket socket);

  ReadyEvent() = default;
  ~ReadyEvent();
  ReadyEvent(ReadyEvent&& other) noexcept : event_(other.event_) {
    other.event_ = 0;
  }
  ReadyEvent& operator=(ReadyEvent&& other) noexcept;

  std::intptr_t get() const { return event_; }

 private:
  explicit ReadyEvent(std::intptr_t event) : event_(event) {}
  std::intptr_t event_ = 0;
};

// The system's host lookup: the name's IPv4 addresses in the order the
// system gives them, then its IPv6 ones, each once; or the lookup's Windows
// Sockets number (11001 for a name that doesn't exist, 11002 to 11004;
// 11004 also for a name without any address).
Result<std::vector<IpAddress>> LookUpHost(const std::string& host);

// What a receive that did not fail yielded.
struct Received {
  enum class Kind { kData, kClosed, kTimedOut };
  Kind kind = Kind::kClosed;
  std::size_t size = 0;  // bytes received, for kData
};

class TcpSocket final {
 public:
  // How long a wait on a connected socket lasts before its keepalive
  // probes are turned on (see Connect).
  static constexpr int kKeepAliveAfterMs = 1000;

  // An unconnected socket of `family` whose waits `abort` ends. The latch
  // must outlive the socket.
  static Result<TcpSocket> Open(
      const AbortLatch& abort,
      IpAddress::Family family = IpAddress::Family::kIpv4);
  // Takes over a connected socket (a listener's accepted one).
  static Result<TcpSocket> Adopt(ScopedSocket socket, const AbortLatch& abort);

  TcpSocket(TcpSocket&&) = default;
  TcpSocket& operator=(TcpSocket&&) = default;

  // Connects; the attempt fails with kWsaTimedOut after timeout_ms (< 0:
  // only the system's own connection timeout or the latch ends it). Once a
  // wait on the connected socket lasts kKeepAliveAfterMs, it sends
  // keepalive probes, so that a peer that vanished is noticed even by a
  // wait without a limit.
  // The address must be of the socket's family.
  ErrorCode Connect(const IpAddress& address, std::uint16_t port,
                    int timeout_ms = -1);

  // Sends every byte of `pieces` as one gathered write, repeated only for
  // what the system did not take at once. Fails with kWsaTimedOut when the
  // peer takes no byte for timeout_ms (< 0: waits without end).
  ErrorCode Send(std::span<const std::string_view> pieces, int timeout_ms = -1);

  // Sends `count` bytes of `file` from `offset` on straight from the
  // system's file cache, never through this process's memory (sendfile),
  // with Send's time limit. Returns how many went: fewer when the file
  // ended first. Where the system or the file can't, it fails with
  // kWsaOperationNotSupported before any byte went, and Send must carry
  // the bytes instead.
  Result<std::uint64_t> SendFile(const File& file, std::uint64_t offset,
                                 std::uint64_t count, int timeout_ms = -1);

  // Receives at most buffer.size() bytes; timeout_ms < 0 waits without end.
  Result<Received> Receive(std::span<char> buffer, int timeout_ms);

  // Orderly end of the sending side: the peer reads the end of the stream.
  void ShutdownSend();

  // Closing twice is harmless.
  void Close() { socket_.Close(); }
  bool is_open() const { return socket_.is_valid(); }
  NativeSocket native_handle() const { return socket_.get(); }

 private:
  TcpSocket(ScopedSocket socket, ReadyEvent ready, const AbortLatch& abort)
      : ready_(std::move(ready)), socket_(std::move(socket)), abort_(&abort) {}

  // Which way a wait for the peer goes.
  enum class Direction { kSend, kReceive };
  // The waits of Send and SendFile (kSend) and of Receive: true once the
  // socket is ready that way, false when timeout_ms passed first.
  Result<bool> WaitForPeer(Direction direction, int timeout_ms);
  // Called before every send call.
  void BeforeSend();

  // Declared first so that the socket is closed before its event.
  ReadyEvent ready_;
  ScopedSocket socket_;
  const AbortLatch* abort_;
  bool keepalive_on_ = false;
  int sends_ = 0;  // send calls so far, counted up to 2
};

// Process start, before any thread: a write to a closed pipe or socket then
// fails with an error instead of ending the process (Linux's SIGPIPE;
// Windows has no such signal).
void IgnoreBrokenPipes();

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SOCKET_H_
