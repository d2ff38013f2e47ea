// TLS over OpenSSL 3. The SSL object talks to two memory BIOs and this file
// moves their bytes through the ByteStream, so the socket layer's waits
// and its abort keep working exactly as for plain connections. The context
// keeps the latest session per host and port for resumption.
#include "platform/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "base/ascii.h"
#include "platform/posix/errno_map.h"
#include "platform/system_error.h"

namespace morvane::platform {
namespace {

// What one transport read asks for; a TLS record is at most about 16 KiB.
constexpr std::size_t kReadChunk = 17 * 1024;
// Encrypted output is sent once this much has gathered.
constexpr std::size_t kSendBatch = 64 * 1024;

// The Windows code of the same meaning, so that both platforms report a
// failed check alike; the message stays OpenSSL's own.
std::uint32_t VerifyResultCode(long result) {
  switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
      return kTlsExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kTlsNameMismatch;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return kTlsChaining;  // no chain to a trusted root
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kTlsUntrustedRoot;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return kTlsBadSignature;
    case X509_V_ERR_CERT_REVOKED:
      return kTlsRevoked;
    case X509_V_ERR_INVALID_PURPOSE:
      return kTlsWrongUsage;
    default:
      return kTlsChaining;
  }
}

TlsError Failure(std::uint32_t code, std::string message) {
  TlsError error;
  error.tls_code = code;
  error.message = std::move(message);
  return error;
}

TlsError SocketFailure(ErrorCode code) {
  TlsError error;
  error.socket_error = code;
  return error;
}

// OpenSSL's reason for the last failure on this thread's error queue.
TlsError LibraryFailure(const char* fallback) {
  const unsigned long packed = ERR_peek_last_error();
  const char* reason = packed != 0 ? ERR_reason_error_string(packed) : nullptr;
  std::uint32_t code = kTlsInternal;
  if (ERR_GET_LIB(packed) == ERR_LIB_SSL) {
    switch (ERR_GET_REASON(packed)) {
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_WRONG_SSL_VERSION:
      case SSL_R_VERSION_TOO_LOW:
        code = kTlsProtocol;
        break;
      case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
        code = kTlsMessageAltered;
        break;
      case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
      case SSL_R_NO_SHARED_CIPHER:
        code = kTlsAlgorithm;
        break;
      default:
        code = kTlsIllegalMessage;
        break;
    }
  }
  ERR_clear_error();
  return Failure(code, reason != nullptr ? reason : fallback);
}

// The one code that stands for a failure in Send and Receive results.
ErrorCode FailureCode(const TlsError& error) {
  return error.socket_error.ok() ? ErrorCode(error.tls_code)
                                 : error.socket_error;
}

class OpenSslContext final : public TlsContext {
 public:
  explicit OpenSslContext(SSL_CTX* ctx) : ctx_(ctx) {
    SSL_CTX_set_app_data(ctx_, this);
  }
  ~OpenSslContext() override {
    for (auto& [key, session] : sessions_) SSL_SESSION_free(session);
    SSL_CTX_free(ctx_);
  }

  std::unique_ptr<TlsSession> NewSession(ByteStream& transport) override;

  // Takes the new reference: the latest session of a host and port is kept.
  void Keep(const std::string& key, SSL_SESSION* session) {
    std::lock_guard<std::mutex> lock(mu_);
    SSL_SESSION*& slot = sessions_[key];
    if (slot != nullptr) SSL_SESSION_free(slot);
    slot = session;
  }
  // A new reference to the kept session, or null.
  SSL_SESSION* Find(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return nullptr;
    SSL_SESSION_up_ref(it->second);
    return it->second;
  }
  void Forget(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    SSL_SESSION_free(it->second);
    sessions_.erase(it);
  }

  SSL_CTX* ctx() const { return ctx_; }

 private:
  SSL_CTX* ctx_;
  std::mutex mu_;
  std::map<std::string, SSL_SESSION*> sessions_;
};

class OpenSslSession final : public TlsSession {
 public:
  OpenSslSession(OpenSslContext& context, ByteStream& transport, SSL* ssl)
      : context_(context), transport_(transport), ssl_(ssl) {
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // SSL_set_bio takes both even when one of them is null.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_app_data(ssl_, this);
  }
  ~OpenSslSession() override { SSL_free(ssl_); }

  TlsError Handshake(const std::string& host, std::uint16_t port,
                     int timeout_ms) override;
  ErrorCode Send(std::span<const std::string_view> pieces,
                 int timeout_ms) override;
  Result<Received> Receive(std::span<char> buffer, int timeout_ms) override;
  ErrorCode Shutdown(int timeout_ms) override;

  bool resumed() const override { return resumed_; }
  std::string protocol() const override {
    return handshake_done_ ? SSL_get_version(ssl_) : "";
  }
  const TlsError& last_error() const override { return error_; }

  const std::string& key() const { return key_; }
  OpenSslContext& context() { return context_; }

 private:
  enum class Outcome { kDone, kClosed, kTimedOut, kFailed };

  // Runs `step` (an SSL call that returns 1 on success) until it is done,
  // sending what it wrote and receiving what it waits for. On kFailed
  // error_ says why.
  template <typename Step>
  Outcome Drive(Step step, int timeout_ms);
  // Sends the encrypted bytes gathered so far.
  ErrorCode Flush(int timeout_ms);

  OpenSslContext& context_;
  ByteStream& transport_;
  SSL* ssl_;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  bool eof_ = false;
  bool handshake_done_ = false;
  bool resumed_ = false;
  std::string key_;
  TlsError error_;
};

// Called when a session (for TLS 1.3: a ticket, which may come after the
// handshake) is ready to be kept.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* owner = static_cast<OpenSslSession*>(SSL_get_app_data(ssl));
  if (owner == nullptr || owner->key().empty()) return 0;
  owner->context().Keep(owner->key(), session);
  return 1;
}

std::unique_ptr<TlsSession> OpenSslContext::NewSession(ByteStream& transport) {
  SSL* ssl = SSL_new(ctx_);
  if (ssl == nullptr) return nullptr;
  return std::make_unique<OpenSslSession>(*this, transport, ssl);
}

ErrorCode OpenSslSession::Flush(int timeout_ms) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(out_, &data);
  if (size <= 0) return kOk;
  const std::string_view piece(data, static_cast<std::size_t>(size));
  const ErrorCode sent = transport_.Send(std::span(&piece, 1), timeout_ms);
  (void)BIO_reset(out_);
  return sent;
}

template <typename Step>
OpenSslSession::Outcome OpenSslSession::Drive(Step step, int timeout_ms) {
  for (;;) {
    ERR_clear_error();
    const int ret = step();
    const int ssl_error = ret == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, ret);
    // Whatever the step wrote goes out first, alerts included.
    const ErrorCode sent = Flush(timeout_ms);
    if (ssl_error == SSL_ERROR_NONE || ssl_error == SSL_ERROR_WANT_READ) {
      if (!sent.ok()) {
        error_ = SocketFailure(sent);
        return Outcome::kFailed;
      }
    }
    switch (ssl_error) {
      case SSL_ERROR_NONE:
        return Outcome::kDone;
      case SSL_ERROR_ZERO_RETURN:
        return Outcome::kClosed;
      case SSL_ERROR_WANT_READ:
        break;
      default:
        error_ = LibraryFailure("TLS failure");
        return Outcome::kFailed;
    }
    if (eof_) return Outcome::kClosed;  // no more will come
    char buffer[kReadChunk];
    Result<Received> got = transport_.Receive(buffer, timeout_ms);
    if (!got.ok()) {
      error_ = SocketFailure(got.error());
      return Outcome::kFailed;
    }
    switch (got.value().kind) {
      case Received::Kind::kData:
        BIO_write(in_, buffer, static_cast<int>(got.value().size));
        break;
      case Received::Kind::kClosed:
        // The next step reads the end of the stream instead of waiting.
        eof_ = true;
        BIO_set_mem_eof_return(in_, 0);
        break;
      case Received::Kind::kTimedOut:
        return Outcome::kTimedOut;
    }
  }
}

TlsError OpenSslSession::Handshake(const std::string& host, std::uint16_t port,
                                   int timeout_ms) {
  error_ = TlsError();
  if (host.empty()) {
    error_ = Failure(kTlsNameMismatch, "no host name to check");
    return error_;
  }
  // A dotted IPv4 literal is checked against the certificate's IP
  // addresses; every other name (also "localhost") against its DNS names.
  std::array<std::uint8_t, 4> ip;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  if (ascii::ParseDottedQuadBytes(host, &ip)) {
    X509_VERIFY_PARAM_set1_ip(param, ip.data(), ip.size());
  } else {
    // Server name indication is for DNS names only.
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param,
                                    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  key_ = host + ":" + std::to_string(port);
  if (SSL_SESSION* kept = context_.Find(key_)) {
    SSL_set_session(ssl_, kept);
    SSL_SESSION_free(kept);
  }

  const Outcome outcome =
      Drive([this] { return SSL_connect(ssl_); }, timeout_ms);
  const long verified = SSL_get_verify_result(ssl_);
  if (outcome != Outcome::kDone) {
    context_.Forget(key_);
    if (verified != X509_V_OK) {
      error_ = Failure(VerifyResultCode(verified),
                       X509_verify_cert_error_string(verified));
    } else if (outcome == Outcome::kClosed) {
      error_ = Failure(kTlsIllegalMessage,
                       "the server closed the connection during the TLS "
                       "handshake");
    } else if (outcome == Outcome::kTimedOut) {
      error_ = SocketFailure(ErrorCode(kWsaTimedOut));
    }
    ERR_clear_error();
    return error_;
  }
  // The minimum version is set on the context; this guards against a
  // library configured otherwise.
  if (SSL_version(ssl_) < TLS1_2_VERSION) {
    error_ = Failure(kTlsProtocol, "unsupported protocol");
    return error_;
  }
  handshake_done_ = true;
  resumed_ = SSL_session_reused(ssl_) == 1;
  return error_;
}

ErrorCode OpenSslSession::Send(std::span<const std::string_view> pieces,
                               int timeout_ms) {
  error_ = TlsError();
  for (const std::string_view piece : pieces) {
    std::string_view rest = piece;
    while (!rest.empty()) {
      std::size_t written = 0;
      const auto write = [&] {
        return SSL_write_ex(ssl_, rest.data(), rest.size(), &written);
      };
      ERR_clear_error();
      if (write() != 1) {
        // The write waits for the server (a renegotiation) or failed.
        const Outcome outcome = Drive(write, timeout_ms);
        if (outcome == Outcome::kClosed) {
          error_ = SocketFailure(ErrorCode(kWsaShutdown));
        } else if (outcome == Outcome::kTimedOut) {
          error_ = SocketFailure(ErrorCode(kWsaTimedOut));
        }
        if (outcome != Outcome::kDone) return FailureCode(error_);
      }
      rest.remove_prefix(written);
      // Records gather in memory and go out in large writes.
      if (BIO_ctrl_pending(out_) >= kSendBatch) {
        const ErrorCode sent = Flush(timeout_ms);
        if (!sent.ok()) {
          error_ = SocketFailure(sent);
          return sent;
        }
      }
    }
  }
  const ErrorCode sent = Flush(timeout_ms);
  if (!sent.ok()) error_ = SocketFailure(sent);
  return sent;
}

Result<Received> OpenSslSession::Receive(std::span<char> buffer,
                                         int timeout_ms) {
  error_ = TlsError();
  Received result;
  if (buffer.empty()) {
    result.kind = Received::Kind::kData;
    return result;
  }
  std::size_t got = 0;
  const Outcome outcome = Drive(
      [&] { return SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got); },
      timeout_ms);
  switch (outcome) {
    case Outcome::kDone:
      result.kind = Received::Kind::kData;
      result.size = got;
      break;
    case Outcome::kClosed:
      result.kind = Received::Kind::kClosed;
      break;
    case Outcome::kTimedOut:
      result.kind = Received::Kind::kTimedOut;
      break;
    case Outcome::kFailed:
      return FailureCode(error_);
  }
  return result;
}

ErrorCode OpenSslSession::Shutdown(int timeout_ms) {
  if (!handshake_done_) return kOk;
  ERR_clear_error();
  // Returns 0 while the server's close_notify is outstanding; the client
  // does not wait for it.
  SSL_shutdown(ssl_);
  ERR_clear_error();
  return Flush(timeout_ms);
}

}  // namespace

std::unique_ptr<TlsContext> TlsContext::Create(const std::string& ca_file,
                                               TlsError* error) {
  *error = TlsError();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    *error = LibraryFailure("cannot make a TLS context");
    return nullptr;
  }
  auto context = std::make_unique<OpenSslContext>(ctx);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, /*callback=*/nullptr);
  // A server that ends its stream without close_notify ends the answer as a
  // plain connection would: the HTTP answer's own framing decides whether
  // it is complete, as for http://.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(
      ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, KeepNewSession);

  if (ca_file.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      *error = LibraryFailure("cannot load the system's trusted CAs");
      return nullptr;
    }
    return context;
  }
  // Opened here first so that the message names the system's reason.
  int open_error = 0;
  std::FILE* file = std::fopen(ca_file.c_str(), "rb");
  if (file == nullptr) {
    open_error = errno;
  } else {
    // A folder opens but fails its first read.
    errno = 0;
    std::fgetc(file);
    if (std::ferror(file) != 0) open_error = errno != 0 ? errno : EIO;
    std::fclose(file);
  }
  if (open_error != 0) {
    *error = Failure(kTlsCaFile,
                     "CAFile " + ca_file + ": " +
                         SystemErrorText(WindowsErrorFromErrno(open_error)));
    return nullptr;
  }
  ERR_clear_error();
  if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(),
                                    /*CApath=*/nullptr) != 1) {
    ERR_clear_error();
    *error = Failure(kTlsCaFile,
                     "CAFile " + ca_file + ": " + std::string(kNoCertificate));
    return nullptr;
  }
  return context;
}

}  // namespace morvane::platform
