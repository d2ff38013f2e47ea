// Verified TLS client connections over any byte transport: OpenSSL 3 on
// Linux, Schannel on Windows. A TlsSession offers the same Send/Receive as
// a TcpSocket, so the HTTP client speaks through either; verification (a
// trusted chain, the validity dates, the host name or IP address, TLS 1.2 or
// later) is always on and cannot be turned off.
//
// One TlsContext serves the whole process and may be used from any thread;
// each TlsSession belongs to the one thread that owns its transport. Nothing
// here throws: a failure is a value (TlsFailure), and no key material is
// ever put into its reason.
#ifndef MORVANE_PLATFORM_TLS_H_
#define MORVANE_PLATFORM_TLS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error_code.h"
#include "platform/socket.h"

namespace morvane::platform {

// Windows codes a TLS failure carries on both platforms, so that callers
// and tests read alike everywhere (Linux maps its reasons to the nearest).
inline constexpr std::uint32_t kTlsUntrustedRoot =
    0x800B0109;  // CERT_E_UNTRUSTEDROOT
inline constexpr std::uint32_t kTlsExpired = 0x800B0101;  // CERT_E_EXPIRED
inline constexpr std::uint32_t kTlsNameMismatch =
    0x800B010F;                                            // CERT_E_CN_NO_MATCH
inline constexpr std::uint32_t kTlsChaining = 0x800B010A;  // CERT_E_CHAINING
inline constexpr std::uint32_t kTlsWrongUsage =
    0x800B0110;  // CERT_E_WRONG_USAGE
inline constexpr std::uint32_t kTlsBadSignature =
    0x80096004;  // TRUST_E_CERT_SIGNATURE
inline constexpr std::uint32_t kTlsRevoked = 0x80092010;  // CRYPT_E_REVOKED
inline constexpr std::uint32_t kTlsProtocol =
    0x80090302;  // SEC_E_UNSUPPORTED_FUNCTION
inline constexpr std::uint32_t kTlsAlgorithm =
    0x80090331;  // SEC_E_ALGORITHM_MISMATCH
inline constexpr std::uint32_t kTlsInternal =
    0x80090304;  // SEC_E_INTERNAL_ERROR
inline constexpr std::uint32_t kTlsMessageAltered =
    0x8009030F;  // SEC_E_MESSAGE_ALTERED
inline constexpr std::uint32_t kTlsIllegalMessage =
    0x80090326;  // SEC_E_ILLEGAL_MESSAGE
// The CAFile could not be used: the message is "CAFile <path>: <reason>",
// the reason the system's text for the failed open or read, or this one.
inline constexpr std::uint32_t kTlsCaFile = 0x80092004;  // CRYPT_E_NOT_FOUND
inline constexpr char kNoCertificate[] = "no PEM certificate in the file";
// A file of CAs holds a few certificates; a larger one is refused, as it
// would be held and parsed whole for the whole run.
inline constexpr std::uint64_t kLargestCaFile = 10u << 20;

// Why a TLS call failed, or ok. Either the transport failed, and its own
// number passes through unchanged (a socket number; no reason), or TLS
// itself failed: a code above (or, on Windows, the system's SEC_E_* /
// CERT_E_* code) and the reason in plain words, on Linux the certificate
// check's or OpenSSL's own ("certificate has expired"), on Windows the
// system's text for the code. A TLS failure always has a reason.
class TlsFailure {
 public:
  TlsFailure() = default;  // ok

  static TlsFailure OfTransport(ErrorCode error);
  // An empty reason becomes "TLS error 0x<code>"; a code of 0 becomes
  // kTlsInternal, so that a failure never reads as ok.
  static TlsFailure Of(std::uint32_t code, std::string reason);

  bool ok() const { return code_.ok(); }
  bool in_transport() const { return !ok() && reason_.empty(); }
  // What the failed call returned: the transport's number or the TLS code.
  ErrorCode code() const { return code_; }
  // Empty when ok or in_transport().
  const std::string& reason() const { return reason_; }

 private:
  ErrorCode code_;
  std::string reason_;
};

// What a handshake agreed on.
struct TlsNegotiated {
  std::string protocol;  // "TLSv1.2" or "TLSv1.3"
  bool resumed = false;  // an earlier session was resumed
  // The cipher suite, by its IANA name where the system gives one
  // ("TLS_AES_256_GCM_SHA384"), else by its algorithms.
  std::string cipher;
};

// The server's certificate as the handshake showed it, for the user to
// read: names most specific part first ("CN=srv, O=Example"), the end of
// its validity in UTC ("2026-01-31 12:00:00 UTC").
struct TlsCertificate {
  std::string subject;
  std::string issuer;
  std::string not_after;

  bool known() const { return !subject.empty() || !issuer.empty(); }
};

// A byte stream with the shapes of TcpSocket::Send/Receive: a connected
// socket (SocketStream) or a TLS session over one. A session runs over one,
// and the HTTP client speaks through either. Its waits (and whatever aborts
// them) stay in charge: a session only ever blocks inside these two calls.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Sends every byte of `pieces`; kOk or the failure's code, kWsaTimedOut
  // when the peer takes no byte for timeout_ms (< 0: waits without end).
  virtual ErrorCode Send(std::span<const std::string_view> pieces,
                         int timeout_ms) = 0;
  // Receives at most buffer.size() bytes; timeout_ms < 0 waits without end.
  virtual Result<Received> Receive(std::span<char> buffer, int timeout_ms) = 0;
};

// A connected TcpSocket as a ByteStream; the socket must outlive it.
class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(TcpSocket& socket) : socket_(socket) {}
  ErrorCode Send(std::span<const std::string_view> pieces,
                 int timeout_ms) override {
    return socket_.Send(pieces, timeout_ms);
  }
  Result<Received> Receive(std::span<char> buffer, int timeout_ms) override {
    return socket_.Receive(buffer, timeout_ms);
  }

 private:
  TcpSocket& socket_;
};

class TlsSession;

class TlsContext {
 public:
  // Trust: the system's store when `ca_file` is empty; otherwise the CA
  // certificates of that PEM file, and only those. Returns null and fills
  // *failure (code kTlsCaFile, reason "CAFile <path>: <why>") when the file
  // is missing, unreadable, larger than kLargestCaFile or holds no
  // certificate. A large file takes a while: `abort`, where given, is
  // looked at between its certificates, and once set the load ends as a
  // failure in transport with kWsaConnectionAborted.
  static std::unique_ptr<TlsContext> Create(const std::string& ca_file,
                                            TlsFailure* failure,
                                            const AbortLatch* abort = nullptr);

  virtual ~TlsContext() = default;
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // A session over `transport`, which must outlive it; the context must
  // outlive every session it made. Sessions to the same host and port
  // resume each other's TLS sessions where the server allows.
  virtual std::unique_ptr<TlsSession> NewSession(ByteStream& transport) = 0;

  // How many certificates the CAFile gave; 0 with the system's store.
  int ca_file_certificates() const { return ca_file_certificates_; }

 protected:
  TlsContext() = default;
  void set_ca_file_certificates(int count) { ca_file_certificates_ = count; }

 private:
  int ca_file_certificates_ = 0;
};

// Every call that can fail returns an ErrorCode (Receive a Result, as
// ByteStream's): kOk, or the failure's code(), and failure() then says
// why. So a caller passes a failure up as a value, with its reason.
class TlsSession : public ByteStream {
 public:
  virtual ~TlsSession() = default;
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Runs the handshake for `host` (sent as the server name unless it is an
  // IP literal) and verifies the server's certificate for it: a DNS name
  // against the DNS names of its subject alternative names, an IPv4 or IPv6
  // literal (without brackets) against its IP addresses. `port` only keys
  // the resumption cache.
  // Every wait for the server lasts at most timeout_ms (< 0: no limit); one
  // that runs out fails with socket error 10060.
  virtual ErrorCode Handshake(const std::string& host, std::uint16_t port,
                              int timeout_ms) = 0;

  // After a successful handshake, Send and Receive (ByteStream's) carry
  // the application's bytes; Receive's kClosed is the server's
  // close_notify or the end of its stream.

  // Sends close_notify (without waiting for the server's), so the session
  // stays fit for resumption; the send waits at most timeout_ms as Send's.
  // Returns kOk or the transport's error.
  virtual ErrorCode Shutdown(int timeout_ms) = 0;

  // Why the last Handshake, Send or Receive failed; ok after one that did
  // not.
  const TlsFailure& failure() const { return failure_; }
  // What the handshake agreed on; empty before one succeeded.
  const TlsNegotiated& negotiated() const { return negotiated_; }
  // The server's certificate, once a handshake received it: also when
  // checking it failed, so that the failure can be shown with it. Empty
  // before.
  const TlsCertificate& certificate() const { return certificate_; }

 protected:
  TlsSession() = default;

  // For the engines: each call starts with ClearFailure() and ends a
  // failure with `return Fail(...)`, which keeps it and gives its code.
  void ClearFailure() { failure_ = TlsFailure(); }
  ErrorCode Fail(TlsFailure failure);
  void SetNegotiated(TlsNegotiated negotiated) {
    negotiated_ = std::move(negotiated);
  }
  void SetCertificate(TlsCertificate certificate) {
    certificate_ = std::move(certificate);
  }

 private:
  TlsFailure failure_;
  TlsNegotiated negotiated_;
  TlsCertificate certificate_;
};

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_TLS_H_
