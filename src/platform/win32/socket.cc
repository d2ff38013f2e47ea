// The Windows half of the sockets: Winsock 2, each socket tied to an event
// by WSAEventSelect, and one wait on that event and the AbortLatch's event
// (WaitForMultipleObjects), so a stop ends a wait at once without polling.
#include <winsock2.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_os.h"

namespace morvane::platform {
namespace {

ErrorCode LastError() {
  return ErrorCode(static_cast<std::uint32_t>(WSAGetLastError()));
}

// WSA_INVALID_HANDLE: a wait on a handle that is not (or no longer) valid.
constexpr std::uint32_t kWsaInvalidHandle = 6;

SOCKET Native(NativeSocket socket) { return static_cast<SOCKET>(socket); }
HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Every network event a wait may be for. Winsock signals each one once and
// records it again only after the call that it answers (recv, send,
// accept) has been made anew, so the event never fires for stale news.
constexpr long kNetworkEvents =
    FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE | FD_ACCEPT;

long EventsFor(os::Readiness what) {
  switch (what) {
    case os::Readiness::kReadable:
      return FD_READ | FD_CLOSE | FD_ACCEPT;
    case os::Readiness::kWritable:
      return FD_WRITE | FD_CLOSE;
    case os::Readiness::kConnected:
      return FD_CONNECT;
  }
  return 0;
}

}  // namespace

void ScopedSocket::Close() {
  if (socket_ != kNoSocket) closesocket(Native(socket_));
  socket_ = kNoSocket;
}

AbortLatch::AbortLatch() {
  HANDLE event = CreateEventA(nullptr, /*bManualReset=*/TRUE,
                              /*bInitialState=*/FALSE, nullptr);
  if (event == nullptr) {
    status_ = ErrorCode(static_cast<std::uint32_t>(GetLastError()));
  } else {
    wake_ = reinterpret_cast<std::intptr_t>(event);
  }
}

AbortLatch::~AbortLatch() {
  if (status_.ok()) CloseHandle(Handle(wake_));
}

void AbortLatch::Set() {
  set_.store(true, std::memory_order_release);
  if (status_.ok()) SetEvent(Handle(wake_));
}

void AbortLatch::Reset() {
  set_.store(false, std::memory_order_release);
  if (status_.ok()) ResetEvent(Handle(wake_));
}

Result<ReadyEvent> ReadyEvent::For(NativeSocket socket) {
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return LastError();
  // This also makes the socket non-blocking.
  if (WSAEventSelect(Native(socket), event, kNetworkEvents) == SOCKET_ERROR) {
    ErrorCode error = LastError();
    WSACloseEvent(event);
    return error;
  }
  return ReadyEvent(reinterpret_cast<std::intptr_t>(event));
}

ReadyEvent::~ReadyEvent() {
  if (event_ != 0) WSACloseEvent(Handle(event_));
}

ReadyEvent& ReadyEvent::operator=(ReadyEvent&& other) noexcept {
  if (this != &other) {
    if (event_ != 0) WSACloseEvent(Handle(event_));
    event_ = other.event_;
    other.event_ = 0;
  }
  return *this;
}

void IgnoreBrokenPipes() {}

namespace os {

ErrorCode StartSockets() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data;
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  return ErrorCode(static_cast<std::uint32_t>(result));
}

// getaddrinfo reports Windows Sockets numbers (11001 and so on) itself.
std::uint32_t LookupErrorNumber(int status) {
  return static_cast<std::uint32_t>(status);
}

Result<ScopedSocket> NewStreamSocket(IpAddress::Family family) {
  ErrorCode started = StartSockets();
  if (!started.ok()) return started;
  SOCKET s = socket(FamilyNumber(family), SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return LastError();
  // Winsock has no flag for a socket born non-blocking; the WSAEventSelect
  // of its ReadyEvent, which comes before any call that could block, makes
  // it so.
  return ScopedSocket(static_cast<NativeSocket>(s));
}

ErrorCode StartConnect(NativeSocket socket, const IpAddress& address,
                       std::uint16_t port) {
  const SocketAddress to = SocketAddressOf(address, port);
  if (connect(Native(socket), reinterpret_cast<const sockaddr*>(to.bytes),
              to.length) == 0) {
    return kOk;
  }
  return LastError();
}

Result<std::size_t> SendSome(NativeSocket socket,
                             std::span<const std::string_view> pieces) {
  std::vector<WSABUF> buffers;
  buffers.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    WSABUF buffer;
    buffer.len = static_cast<ULONG>(piece.size());
    buffer.buf = const_cast<char*>(piece.data());
    buffers.push_back(buffer);
  }
  DWORD sent = 0;
  if (WSASend(Native(socket), buffers.data(),
              static_cast<DWORD>(buffers.size()), &sent, 0, nullptr,
              nullptr) == SOCKET_ERROR) {
    return LastError();
  }
  return static_cast<std::size_t>(sent);
}

Result<std::size_t> SendFileSome(NativeSocket /*socket*/,
                                 std::intptr_t /*file*/,
                                 std::uint64_t /*offset*/,
                                 std::size_t /*count*/) {
  // TransmitFile would need overlapped I/O on this socket, which the
  // event-driven waits don't use; the bytes go through Send instead.
  return ErrorCode(kWsaOperationNotSupported);
}

Result<std::size_t> ReceiveSome(NativeSocket socket, std::span<char> buffer) {
  int got = recv(Native(socket), buffer.data(),
                 static_cast<int>(buffer.size()), 0);
  if (got == SOCKET_ERROR) return LastError();
  return static_cast<std::size_t>(got);
}

void ShutdownSend(NativeSocket socket) { shutdown(Native(socket), SD_SEND); }

void SetNoDelay(NativeSocket socket) {
  BOOL one = TRUE;
  setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY,
             reinterpret_cast<const char*>(&one), sizeof(one));
}

void SetKeepAlive(NativeSocket socket) {
  // Probes after 60 s of silence, then every 10 s (Windows gives up after
  // 10 unanswered probes): a dead peer is noticed within a few minutes
  // instead of the system's default of two hours.
  BOOL one = TRUE;
  setsockopt(Native(socket), SOL_SOCKET, SO_KEEPALIVE,
             reinterpret_cast<const char*>(&one), sizeof(one));
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime = 60000;
  settings.keepaliveinterval = 10000;
  DWORD returned = 0;
  WSAIoctl(Native(socket), SIO_KEEPALIVE_VALS, &settings, sizeof(settings),
           /*lpvOutBuffer=*/nullptr, 0, &returned, /*lpOverlapped=*/nullptr,
           /*lpCompletionRoutine=*/nullptr);
}

Result<Waited> Wait(NativeSocket socket, const ReadyEvent& ready,
                    Readiness what, const AbortLatch& abort, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  const HANDLE handles[2] = {Handle(ready.get()),
                             Handle(abort.wake_handle())};
  for (;;) {
    DWORD wait_ms = INFINITE;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      wait_ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    }
    DWORD woke = WaitForMultipleObjects(2, handles, FALSE, wait_ms);
    if (abort.is_set()) return ErrorCode(kWsaConnectionAborted);
    if (woke == WAIT_TIMEOUT) return Waited::kTimedOut;
    // The latch's event without the latch: it was reset meanwhile.
    if (woke == WAIT_OBJECT_0 + 1) continue;
    if (woke != WAIT_OBJECT_0) return ErrorCode(kWsaInvalidHandle);
    WSANETWORKEVENTS happened{};
    if (WSAEnumNetworkEvents(Native(socket), Handle(ready.get()), &happened) ==
        SOCKET_ERROR) {
      return LastError();
    }
    if ((happened.lNetworkEvents & EventsFor(what)) == 0) continue;
    if (what == Readiness::kConnected) {
      int error = happened.iErrorCode[FD_CONNECT_BIT];
      if (error != 0) return ErrorCode(static_cast<std::uint32_t>(error));
    }
    return Waited::kReady;
  }
}

}  // namespace os
}  // namespace morvane::platform
