// TLS over OpenSSL 3. The SSL object talks to two memory BIOs and this file
// moves their bytes through the ByteStream, so the socket layer's waits
// and its abort keep working exactly as for plain connections. The context
// keeps the latest session per host and port for resumption.
#include "platform/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/tls_core.h"

namespace morvane::platform {
namespace {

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

// A name as the user reads it, most specific part first: "CN=srv, O=Ex".
std::string NameText(const X509_NAME* name) {
  if (name == nullptr) return std::string();
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return std::string();
  X509_NAME_print_ex(bio, name, 0,
                     (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) |
                         XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV |
                         XN_FLAG_FN_SN);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, size > 0 ? static_cast<std::size_t>(size) : 0);
  BIO_free(bio);
  return text;
}

TlsCertificate CertificateOf(const X509* cert) {
  TlsCertificate shown;
  if (cert == nullptr) return shown;
  shown.subject = NameText(X509_get_subject_name(cert));
  shown.issuer = NameText(X509_get_issuer_name(cert));
  std::tm end{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &end) == 1) {
    shown.not_after = UtcText(end.tm_year + 1900, end.tm_mon + 1, end.tm_mday,
                              end.tm_hour, end.tm_min, end.tm_sec);
  }
  return shown;
}

// The Windows code nearest to OpenSSL's reason for a failure.
std::uint32_t LibraryErrorCode(unsigned long packed) {
  if (ERR_GET_LIB(packed) != ERR_LIB_SSL) return kTlsInternal;
  switch (ERR_GET_REASON(packed)) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
      return kTlsProtocol;
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
      return kTlsMessageAltered;
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_SHARED_CIPHER:
      return kTlsAlgorithm;
    // What a server that speaks no TLS on the port answers looks like.
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
      return kTlsIllegalMessage;
    default:
      return kTlsInternal;
  }
}

// OpenSSL's reason for the last failure on this thread's error queue.
TlsFailure LibraryFailure(const char* fallback) {
  const unsigned long packed = ERR_peek_last_error();
  const char* reason = packed != 0 ? ERR_reason_error_string(packed) : nullptr;
  ERR_clear_error();
  return TlsFailure::Of(LibraryErrorCode(packed),
                        reason != nullptr ? reason : fallback);
}

// Reads the PEM objects of `text` a part at a time, so that `abort` can end
// a long read between parts. As OpenSSL's own loader, a text with an object
// it can't read gives nothing (*infos null). False when `abort` ended it.
bool ReadPemObjects(const std::string& text, const AbortLatch* abort,
                    STACK_OF(X509_INFO)** infos) {
  constexpr std::size_t kPart = 256 * 1024;
  constexpr std::string_view kEndMarker = "-----END ";
  STACK_OF(X509_INFO)* all = sk_X509_INFO_new_null();
  bool aborted = false;
  for (std::size_t begin = 0; all != nullptr && begin < text.size();) {
    if (abort != nullptr && abort->is_set()) {
      aborted = true;
      break;
    }
    // Up to the end of a line after an END marker, so that no object is
    // cut in two.
    std::size_t end = text.size();
    if (text.size() - begin > kPart) {
      const std::size_t marker = text.find(kEndMarker, begin + kPart);
      const std::size_t line_end =
          marker == std::string::npos ? marker : text.find('\n', marker);
      if (line_end != std::string::npos) end = line_end + 1;
    }
    BIO* bio =
        BIO_new_mem_buf(text.data() + begin, static_cast<int>(end - begin));
    // The empty pass phrase keeps an encrypted key in the file from asking
    // for one on the terminal.
    STACK_OF(X509_INFO)* part =
        bio == nullptr
            ? nullptr
            : PEM_X509_INFO_read_bio_ex(bio, /*sk=*/nullptr, /*cb=*/nullptr,
                                        const_cast<char*>(""),
                                        /*libctx=*/nullptr, /*propq=*/nullptr);
    BIO_free(bio);
    if (part == nullptr) {
      sk_X509_INFO_pop_free(all, X509_INFO_free);
      all = nullptr;
      break;
    }
    while (sk_X509_INFO_num(part) > 0) {
      sk_X509_INFO_push(all, sk_X509_INFO_shift(part));
    }
    sk_X509_INFO_free(part);
    begin = end;
  }
  *infos = all;
  return !aborted;
}

// Adds the certificates and revocation lists of a PEM text to `store`, the
// way OpenSSL's own file loader does (SSL_CTX_load_verify_locations): true
// when it took at least one; *certificates counts the certificates.
// *aborted tells a load that `abort` ended.
bool AddPemCertificates(X509_STORE* store, const std::string& text,
                        const AbortLatch* abort, int* certificates,
                        bool* aborted) {
  if (text.size() > INT_MAX) return false;
  STACK_OF(X509_INFO)* infos = nullptr;
  *aborted = !ReadPemObjects(text, abort, &infos);
  if (infos == nullptr) return false;
  int count = 0;
  bool added = true;
  for (int i = 0; added && i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr) {
      added = X509_STORE_add_cert(store, info->x509) == 1;
      count += added ? 1 : 0;
      *certificates += added ? 1 : 0;
    }
    if (added && info->crl != nullptr) {
      added = X509_STORE_add_crl(store, info->crl) == 1;
      count += added ? 1 : 0;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return count > 0;
}

// Trust: the CAs of `ca_file` alone (*certificates of them), or the
// system's store.
TlsFailure Trust(SSL_CTX* ctx, const std::string& ca_file,
                 const AbortLatch* abort, int* certificates) {
  if (ca_file.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return LibraryFailure("cannot load the system's trusted CAs");
    }
    return TlsFailure();
  }
  std::string text;
  TlsFailure failure = ReadCaFile(ca_file, &text);
  if (!failure.ok()) return failure;
  ERR_clear_error();
  bool aborted = false;
  const bool added = AddPemCertificates(SSL_CTX_get_cert_store(ctx), text,
                                        abort, certificates, &aborted);
  ERR_clear_error();
  if (aborted) return TlsFailure::OfTransport(ErrorCode(kWsaConnectionAborted));
  return added ? TlsFailure() : CaFileFailure(ca_file, kNoCertificate);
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

  void CountCaFileCertificates(int count) { set_ca_file_certificates(count); }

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

  ErrorCode Handshake(const std::string& host, std::uint16_t port,
                      int timeout_ms) override;
  ErrorCode Send(std::span<const std::string_view> pieces,
                 int timeout_ms) override;
  Result<Received> Receive(std::span<char> buffer, int timeout_ms) override;
  ErrorCode Shutdown(int timeout_ms) override;

  const std::string& key() const { return key_; }
  OpenSslContext& context() { return context_; }

 private:
  // How a step ended when it did not fail.
  enum class Outcome { kDone, kClosed, kTimedOut };

  // Runs `step` (an SSL call that returns 1 on success) until it is done,
  // sending what it wrote and receiving what it waits for. A failure is
  // kept (Fail) and its code returned.
  template <typename Step>
  Result<Outcome> Drive(Step step, int timeout_ms);
  // Hands what the transport receives to the SSL object: kDone when bytes
  // came or the stream just ended (the next step then reads its end
  // instead of waiting), kClosed once it had ended, or kTimedOut.
  Result<Outcome> Feed(int timeout_ms);
  // Sends the encrypted bytes gathered so far.
  ErrorCode Flush(int timeout_ms);
  // Flush, keeping its failure.
  ErrorCode FlushOrFail(int timeout_ms);
  // Encrypts all of `bytes`; the records gather and go out in large writes.
  ErrorCode Write(std::string_view bytes, int timeout_ms);

  // Sets what the certificate must name and, for a DNS name, the server
  // name to send.
  void ExpectPeer(const TlsPeerName& peer);
  // The failure of a handshake that did not finish: the certificate
  // check's, else how it ended.
  ErrorCode HandshakeFailed(Result<Outcome> driven);
  // Keeps what the server's certificate says. A certificate that failed
  // the check is not the session's peer, but heads the chain received.
  void TakeCertificate();

  OpenSslContext& context_;
  ByteStream& transport_;
  SSL* ssl_;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  bool eof_ = false;
  bool handshake_done_ = false;
  std::string key_;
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

ErrorCode OpenSslSession::FlushOrFail(int timeout_ms) {
  const ErrorCode sent = Flush(timeout_ms);
  return sent.ok() ? kOk : Fail(TlsFailure::OfTransport(sent));
}

template <typename Step>
Result<OpenSslSession::Outcome> OpenSslSession::Drive(Step step,
                                                      int timeout_ms) {
  for (;;) {
    ERR_clear_error();
    const int ret = step();
    const int ssl_error = ret == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, ret);
    // Whatever the step wrote goes out first, alerts included.
    const ErrorCode sent = Flush(timeout_ms);
    switch (ssl_error) {
      case SSL_ERROR_NONE:
      case SSL_ERROR_WANT_READ:
        if (!sent.ok()) return Fail(TlsFailure::OfTransport(sent));
        break;
      case SSL_ERROR_ZERO_RETURN:
        return Outcome::kClosed;
      default:
        return Fail(LibraryFailure("TLS failure"));
    }
    if (ssl_error == SSL_ERROR_NONE) return Outcome::kDone;
    Result<Outcome> fed = Feed(timeout_ms);
    if (!fed.ok() || fed.value() != Outcome::kDone) return fed;
  }
}

Result<OpenSslSession::Outcome> OpenSslSession::Feed(int timeout_ms) {
  if (eof_) return Outcome::kClosed;  // no more will come
  char buffer[kTlsReadChunk];
  Result<Received> got = transport_.Receive(buffer, timeout_ms);
  if (!got.ok()) return Fail(TlsFailure::OfTransport(got.error()));
  switch (got->kind) {
    case Received::Kind::kData:
      BIO_write(in_, buffer, static_cast<int>(got->size));
      return Outcome::kDone;
    case Received::Kind::kClosed:
      eof_ = true;
      BIO_set_mem_eof_return(in_, 0);
      return Outcome::kDone;
    case Received::Kind::kTimedOut:
      break;
  }
  return Outcome::kTimedOut;
}

void OpenSslSession::ExpectPeer(const TlsPeerName& peer) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  if (peer.is_ip) {
    X509_VERIFY_PARAM_set1_ip(param, peer.ip.bytes.data(), peer.ip.size());
    return;
  }
  // Server name indication is for DNS names only.
  SSL_set_tlsext_host_name(ssl_, peer.host.c_str());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  X509_VERIFY_PARAM_set1_host(param, peer.host.c_str(), peer.host.size());
}

ErrorCode OpenSslSession::Handshake(const std::string& host, std::uint16_t port,
                                    int timeout_ms) {
  ClearFailure();
  TlsPeerName peer;
  TlsFailure named = TakePeerName(host, &peer);
  if (!named.ok()) return Fail(std::move(named));
  ExpectPeer(peer);
  key_ = host + ":" + std::to_string(port);
  if (SSL_SESSION* kept = context_.Find(key_)) {
    SSL_set_session(ssl_, kept);
    SSL_SESSION_free(kept);
  }

  Result<Outcome> driven =
      Drive([this] { return SSL_connect(ssl_); }, timeout_ms);
  TakeCertificate();
  if (!driven.ok() || driven.value() != Outcome::kDone) {
    context_.Forget(key_);
    const ErrorCode failed = HandshakeFailed(driven);
    ERR_clear_error();
    return failed;
  }
  // The minimum version is set on the context; this guards against a
  // library configured otherwise.
  if (SSL_version(ssl_) < TLS1_2_VERSION) {
    return Fail(TlsFailure::Of(kTlsProtocol, "unsupported protocol"));
  }
  handshake_done_ = true;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  const char* cipher_name =
      cipher != nullptr ? SSL_CIPHER_standard_name(cipher) : nullptr;
  SetNegotiated({SSL_get_version(ssl_), SSL_session_reused(ssl_) == 1,
                 cipher_name != nullptr ? cipher_name : ""});
  return kOk;
}

void OpenSslSession::TakeCertificate() {
  const X509* cert = SSL_get0_peer_certificate(ssl_);
  if (cert == nullptr) {
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_);
    if (chain != nullptr && sk_X509_num(chain) > 0) {
      cert = sk_X509_value(chain, 0);
    }
  }
  if (cert != nullptr) SetCertificate(CertificateOf(cert));
}

ErrorCode OpenSslSession::HandshakeFailed(Result<Outcome> driven) {
  const long verified = SSL_get_verify_result(ssl_);
  if (verified != X509_V_OK) {
    return Fail(TlsFailure::Of(VerifyResultCode(verified),
                               X509_verify_cert_error_string(verified)));
  }
  if (!driven.ok()) return driven.error();  // failure() already says why
  if (driven.value() == Outcome::kClosed) return Fail(ClosedDuringHandshake());
  return Fail(TlsFailure::OfTransport(ErrorCode(kWsaTimedOut)));
}

ErrorCode OpenSslSession::Write(std::string_view bytes, int timeout_ms) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    const auto write = [&] {
      return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
    };
    ERR_clear_error();
    if (write() != 1) {
      // The write waits for the server (a renegotiation) or failed.
      Result<Outcome> driven = Drive(write, timeout_ms);
      if (!driven.ok()) return driven.error();
      if (driven.value() == Outcome::kClosed) {
        return Fail(TlsFailure::OfTransport(ErrorCode(kWsaShutdown)));
      }
      if (driven.value() == Outcome::kTimedOut) {
        return Fail(TlsFailure::OfTransport(ErrorCode(kWsaTimedOut)));
      }
    }
    bytes.remove_prefix(written);
    if (BIO_ctrl_pending(out_) >= kTlsSendBatch) {
      const ErrorCode sent = FlushOrFail(timeout_ms);
      if (!sent.ok()) return sent;
    }
  }
  return kOk;
}

ErrorCode OpenSslSession::Send(std::span<const std::string_view> pieces,
                               int timeout_ms) {
  ClearFailure();
  for (const std::string_view piece : pieces) {
    const ErrorCode written = Write(piece, timeout_ms);
    if (!written.ok()) return written;
  }
  return FlushOrFail(timeout_ms);
}

Result<Received> OpenSslSession::Receive(std::span<char> buffer,
                                         int timeout_ms) {
  ClearFailure();
  if (buffer.empty()) return Received{Received::Kind::kData, 0};
  std::size_t got = 0;
  Result<Outcome> driven = Drive(
      [&] { return SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got); },
      timeout_ms);
  if (!driven.ok()) return driven.error();
  switch (driven.value()) {
    case Outcome::kDone:
      return Received{Received::Kind::kData, got};
    case Outcome::kClosed:
      return Received{Received::Kind::kClosed, 0};
    case Outcome::kTimedOut:
      break;
  }
  return Received{Received::Kind::kTimedOut, 0};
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
                                               TlsFailure* failure,
                                               const AbortLatch* abort) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    *failure = LibraryFailure("cannot make a TLS context");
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
  int certificates = 0;
  *failure = Trust(ctx, ca_file, abort, &certificates);
  if (!failure->ok()) return nullptr;
  context->CountCaFileCertificates(certificates);
  return context;
}

}  // namespace morvane::platform
