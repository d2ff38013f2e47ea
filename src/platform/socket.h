// IPv4 TCP sockets for the HTTP client (and a loopback listener for tests
// and benchmarks). Every failure is a Windows Sockets number on both
// platforms, so the log reads alike wherever the service runs.
//
// One thread owns a TcpSocket and is the only one that closes it; Abort()
// alone may come from any other thread and wakes every wait of the owner.
#ifndef MORVANE_PLATFORM_SOCKET_H_
#define MORVANE_PLATFORM_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace morvane::platform {

// Windows Sockets numbers the program produces or tests for.
inline constexpr std::uint32_t kWsaInterrupted = 10004;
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

// An IPv4 address in network byte order.
struct Ipv4Address {
  std::uint32_t network_order = 0;
};

// "LOCALHOST" in any case and the empty name are 127.0.0.1 without a
// lookup; four dot-separated decimal numbers up to 255 are taken as they
// are; any other name goes through the system's lookup and its first IPv4
// address is taken. Returns 0 or the lookup's Windows Sockets number
// (11001 for a name that doesn't exist).
std::uint32_t ResolveIpv4(const std::string& host, Ipv4Address* address);

// What a receive ended with.
struct ReceiveResult {
  enum class Kind { kData, kClosed, kTimedOut, kFailed };
  Kind kind = Kind::kFailed;
  std::size_t size = 0;     // bytes received, for kData
  std::uint32_t error = 0;  // Windows Sockets number, for kFailed
};

class TcpSocket {
 public:
  // Makes an unconnected socket. Returns null and sets *error on failure.
  static std::unique_ptr<TcpSocket> Create(std::uint32_t* error);

  virtual ~TcpSocket() = default;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Connects without a time limit of its own (only the system's connection
  // timeout or Abort() ends the attempt). Returns 0 or the error number.
  virtual std::uint32_t Connect(Ipv4Address address, std::uint16_t port) = 0;

  // Sends every byte of `pieces` as one gathered write (repeated only for
  // what the system did not take at once). Returns 0 or the error number.
  virtual std::uint32_t Send(const std::string_view* pieces,
                             std::size_t count) = 0;

  // Receives at most `capacity` bytes; timeout_ms < 0 waits without end.
  virtual ReceiveResult Receive(char* buffer, std::size_t capacity,
                                int timeout_ms) = 0;

  // Orderly end of the sending side: the peer reads the end of the stream.
  virtual void ShutdownSend() = 0;

  // Any thread: shuts both directions down and makes every wait of the
  // owner end at once with kWsaConnectionAborted. Never closes anything.
  virtual void Abort() = 0;

  // Ends the connection with a reset instead of an orderly close (tests).
  virtual void Reset() = 0;

  // Owner thread only. Closing twice is harmless.
  virtual void Close() = 0;

 protected:
  TcpSocket() = default;
};

// A listening socket on 127.0.0.1 for loopback servers in tests and
// benchmarks. Abort() may come from another thread and ends Accept().
class TcpListener {
 public:
  // Listens on 127.0.0.1 and the given port (0: any free port). A backlog
  // of 0 lets tests fill the queue so that a further connection attempt
  // stays in progress.
  static std::unique_ptr<TcpListener> Listen(std::uint16_t port,
                                             std::uint32_t* error,
                                             int backlog = 128);

  virtual ~TcpListener() = default;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  virtual std::uint16_t Port() const = 0;
  // Waits for the next connection; null after Abort() or on failure.
  virtual std::unique_ptr<TcpSocket> Accept(std::uint32_t* error) = 0;
  virtual void Abort() = 0;

 protected:
  TcpListener() = default;
};

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SOCKET_H_
