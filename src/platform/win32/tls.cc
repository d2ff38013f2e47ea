// TLS over Schannel (SSPI). One credentials handle serves the process, so
// Schannel's own session cache resumes sessions across connections. The
// server's certificate is always checked here rather than by Schannel:
// Wine's Schannel checks nothing by itself, and only a chain built with
// our own engine can trust exactly the CAs of a CAFile.
#include "platform/tls.h"

// In this order: each of these needs the ones before it.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <subauth.h>
#define SCHANNEL_USE_BLACKLISTS  // for SCH_CREDENTIALS
#include <schannel.h>
#define SECURITY_WIN32
#include <security.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/code_text.h"
#include "platform/system_error.h"
#include "platform/tls_core.h"

namespace morvane::platform {
namespace {

// wininet.h's SECURITY_FLAG_IGNORE_CERT_CN_INVALID, without all of wininet.
constexpr DWORD kIgnoreCertCnInvalid = 0x00001000;

// A TLS record header; DecryptMessage needs at least that much.
constexpr std::size_t kRecordHeader = 5;

constexpr DWORD kContextFlags =
    ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
    ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
    ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

// Windows' own words for the codes this file produces, for systems whose
// message table lacks them (Wine has none of them).
constexpr CodeText kTlsTexts[] = {
    {kTlsUntrustedRoot,
     "A certificate chain processed, but terminated in a root certificate "
     "which is not trusted by the trust provider"},
    {kTlsExpired,
     "A required certificate is not within its validity period when "
     "verifying against the current system clock or the embedded timestamp"},
    {kTlsNameMismatch,
     "The certificate's CN name does not match the passed value"},
    {kTlsChaining,
     "A certificate chain could not be built to a trusted root authority"},
    {kTlsWrongUsage, "The certificate is not valid for the requested usage"},
    {kTlsBadSignature, "The signature of the certificate cannot be verified"},
    {kTlsRevoked, "The certificate is revoked"},
    {kTlsProtocol, "The function requested is not supported"},
    {kTlsAlgorithm,
     "The client and server cannot communicate, because they do not possess "
     "a common algorithm"},
    {kTlsInternal, "The Local Security Authority cannot be contacted"},
    {kTlsMessageAltered,
     "The message or signature supplied for verification has been altered"},
    {kTlsIllegalMessage,
     "The message received was unexpected or badly formatted"},
};

// The system's text for a SEC_E_* / CERT_E_* code, else Windows' words,
// else the code itself.
std::string CodeText(std::uint32_t code) {
  std::string text = SystemErrorText(code);
  if (text.empty()) text = LookUpCodeText(kTlsTexts, code);
  if (text.empty()) text = TlsCodeNumberText(code);
  return text;
}

// A failure of Schannel or of the certificate check, in the system's words.
// A call that failed without a code counts as an internal failure.
TlsFailure Failure(std::uint32_t code) {
  if (code == 0) code = kTlsInternal;
  return TlsFailure::Of(code, CodeText(code));
}

TlsFailure Failure(SECURITY_STATUS status) {
  return Failure(static_cast<std::uint32_t>(status));
}

// Wine's policy check matches DNS names only, so IP addresses are matched
// here, against the IP entries of the subject alternative names.
bool HasIpAddress(PCCERT_CONTEXT cert, const IpAddress& ip) {
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                        cert->pCertInfo->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME,
                           extension->Value.pbData, extension->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, /*pDecodePara=*/nullptr,
                           &names, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == ip.size() &&
            std::memcmp(entry.IPAddress.pbData, ip.bytes.data(), ip.size()) ==
                0;
  }
  LocalFree(names);
  return found;
}

// A name as the user reads it, most specific part first: "CN=srv, O=Ex".
// Built from its parts, since Wine quotes every value with a blank whatever
// CertNameToStr is asked.
std::string NameText(const CERT_NAME_BLOB& name) {
  CERT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, name.pbData,
                           name.cbData, CRYPT_DECODE_ALLOC_FLAG,
                           /*pDecodePara=*/nullptr, &info, &size)) {
    return std::string();
  }
  std::string text;
  for (DWORD i = info->cRDN; i-- > 0;) {
    const CERT_RDN& rdn = info->rgRDN[i];
    for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
      CERT_RDN_ATTR& part = rdn.rgRDNAttr[j];
      std::string key = part.pszObjId;
      if (PCCRYPT_OID_INFO oid =
              CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, part.pszObjId,
                               CRYPT_RDN_ATTR_OID_GROUP_ID);
          oid != nullptr && oid->pwszName != nullptr) {
        key.clear();
        for (const WCHAR* c = oid->pwszName; *c != L'\0'; ++c) {
          key.push_back(static_cast<char>(*c));
        }
      }
      const DWORD length =
          CertRDNValueToStrA(part.dwValueType, &part.Value, nullptr, 0);
      std::string value(length, '\0');
      if (length > 0) {
        CertRDNValueToStrA(part.dwValueType, &part.Value, value.data(),
                           length);
        value.resize(length - 1);
      }
      if (!text.empty()) text += j == 0 ? ", " : " + ";
      text += key + "=" + value;
    }
  }
  LocalFree(info);
  return text;
}

TlsCertificate CertificateOf(PCCERT_CONTEXT cert) {
  TlsCertificate shown;
  shown.subject = NameText(cert->pCertInfo->Subject);
  shown.issuer = NameText(cert->pCertInfo->Issuer);
  SYSTEMTIME end = {};
  if (FileTimeToSystemTime(&cert->pCertInfo->NotAfter, &end)) {
    shown.not_after = UtcText(end.wYear, end.wMonth, end.wDay, end.wHour,
                              end.wMinute, end.wSecond);
  }
  return shown;
}

// The cipher suite's IANA name where the system gives it (Windows 10 and
// later), else its algorithms as the connection's information names them.
// Wine gives a name with "<unknown>" for the part it can't name.
std::string CipherText(CtxtHandle* context,
                       const SecPkgContext_ConnectionInfo& info) {
  SecPkgContext_CipherInfo suite = {};
  suite.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
  if (QueryContextAttributesW(context, SECPKG_ATTR_CIPHER_INFO, &suite) ==
          SEC_E_OK &&
      suite.szCipherSuite[0] != L'\0') {
    std::string name;
    for (const WCHAR* c = suite.szCipherSuite; *c != L'\0'; ++c) {
      name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    }
    if (name.find('<') == std::string::npos) return name;
  }
  static const struct {
    ALG_ID id;
    const char* name;
  } kAlgorithms[] = {
      {CALG_AES_128, "AES"},     {CALG_AES_256, "AES"},
      {CALG_3DES, "3DES"},       {CALG_RC4, "RC4"},
      {CALG_SHA1, "SHA1"},       {CALG_SHA_256, "SHA256"},
      {CALG_SHA_384, "SHA384"},  {CALG_SHA_512, "SHA512"},
      {CALG_RSA_KEYX, "RSA"},    {CALG_DH_EPHEM, "DHE"},
      {CALG_ECDH, "ECDH"},       {CALG_ECDH_EPHEM, "ECDHE"},
  };
  const auto name_of = [&](ALG_ID id) -> std::string {
    for (const auto& algorithm : kAlgorithms) {
      if (algorithm.id == id) return algorithm.name;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(id));
    return text;
  };
  return name_of(info.aiCipher) + " " + std::to_string(info.dwCipherStrength) +
         ", " + name_of(info.aiHash) + ", " + name_of(info.aiExch);
}

// The chain's own error bits as a code. Wine's policy check passes a chain
// that ends short of any root (CERT_TRUST_IS_PARTIAL_CHAIN), so these are
// checked as well.
std::uint32_t ChainErrorCode(DWORD status) {
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return kTlsExpired;
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return kTlsUntrustedRoot;
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return kTlsChaining;
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return kTlsBadSignature;
  if (status & CERT_TRUST_IS_REVOKED) return kTlsRevoked;
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return kTlsWrongUsage;
  // No longer set by Windows, and validity nesting is no rule of TLS.
  status &= ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED);
  return status != 0 ? kTlsChaining : 0;
}

// A check that could not run fails as an unbuilt chain, also when the
// system left no code for it: a chain that was never checked is never
// trusted.
std::uint32_t CheckNotRun() {
  const DWORD code = GetLastError();
  return code != 0 ? code : kTlsChaining;
}

// Adds the certificates of the PEM blocks in `text` to `store`; how many it
// took. A block that does not decode is passed over. `abort`, where given,
// ends a long load between blocks (*aborted tells).
int AddPemCertificates(HCERTSTORE store, const std::string& text,
                       const AbortLatch* abort, bool* aborted) {
  static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static const char kEnd[] = "-----END CERTIFICATE-----";
  int added = 0;
  *aborted = false;
  for (std::size_t begin = text.find(kBegin); begin != std::string::npos;
       begin = text.find(kBegin, begin + 1)) {
    if (abort != nullptr && abort->is_set()) {
      *aborted = true;
      break;
    }
    const std::size_t end = text.find(kEnd, begin);
    if (end == std::string::npos) break;
    const DWORD length = static_cast<DWORD>(end + sizeof kEnd - 1 - begin);
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.data() + begin, length,
                              CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(text.data() + begin, length,
                             CRYPT_STRING_BASE64HEADER, der.data(), &size,
                             nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                         size, CERT_STORE_ADD_ALWAYS,
                                         nullptr)) {
      ++added;
    }
  }
  return added;
}

// The bytes of several pieces, read as one run.
class PieceCursor {
 public:
  explicit PieceCursor(std::span<const std::string_view> pieces)
      : pieces_(pieces) {}

  bool done() const { return piece_ == pieces_.size(); }

  // Copies up to `room` of the next bytes to `out`; how many it copied.
  std::size_t CopyTo(char* out, std::size_t room) {
    std::size_t filled = 0;
    while (!done() && filled < room) {
      const std::string_view rest = pieces_[piece_].substr(offset_);
      const std::size_t take = std::min(rest.size(), room - filled);
      if (take > 0) std::memcpy(out + filled, rest.data(), take);
      filled += take;
      offset_ += take;
      if (offset_ == pieces_[piece_].size()) {
        ++piece_;
        offset_ = 0;
      }
    }
    return filled;
  }

 private:
  std::span<const std::string_view> pieces_;
  std::size_t piece_ = 0;
  std::size_t offset_ = 0;
};

class SchannelContext final : public TlsContext {
 public:
  SchannelContext() { SecInvalidateHandle(&credentials_); }
  ~SchannelContext() override {
    if (SecIsValidHandle(&credentials_)) FreeCredentialsHandle(&credentials_);
    if (engine_ != nullptr) CertFreeCertificateChainEngine(engine_);
    if (roots_ != nullptr) CertCloseStore(roots_, /*dwFlags=*/0);
  }

  std::unique_ptr<TlsSession> NewSession(ByteStream& transport) override;

  // Loads the CAs of `ca_file` into an engine that trusts them alone.
  TlsFailure UseCaFile(const std::string& ca_file, const AbortLatch* abort);
  TlsFailure AcquireCredentials();

  CredHandle* credentials() { return &credentials_; }
  // Null: the default chain engine and with it the system's store.
  HCERTCHAINENGINE engine() const { return engine_; }

 private:
  CredHandle credentials_;
  HCERTSTORE roots_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
};

class SchannelSession final : public TlsSession {
 public:
  SchannelSession(SchannelContext& context, ByteStream& transport)
      : context_(context), transport_(transport) {
    SecInvalidateHandle(&context_handle_);
  }
  ~SchannelSession() override {
    if (SecIsValidHandle(&context_handle_)) {
      DeleteSecurityContext(&context_handle_);
    }
  }

  ErrorCode Handshake(const std::string& host, std::uint16_t port,
                      int timeout_ms) override;
  ErrorCode Send(std::span<const std::string_view> pieces,
                 int timeout_ms) override;
  Result<Received> Receive(std::span<char> buffer, int timeout_ms) override;
  ErrorCode Shutdown(int timeout_ms) override;

 private:
  // Runs InitializeSecurityContext until the handshake is done, starting
  // with the bytes already in incoming_ when `read_first` is false.
  TlsFailure Negotiate(bool read_first, int timeout_ms);
  // One InitializeSecurityContext call over incoming_, whose status goes
  // to *status. It sends the token the call made, also on failure (the
  // token then holds the alert for the server), and keeps of incoming_ only
  // the bytes after the message it took.
  TlsFailure NegotiateStep(int timeout_ms, SECURITY_STATUS* status);
  // Appends the server's next bytes to incoming_ during a handshake.
  TlsFailure ReadHandshakeBytes(int timeout_ms);
  // After the handshake: refuses a protocol below TLS 1.2, checks the
  // certificate, and takes the record sizes and what was negotiated.
  TlsFailure Conclude();
  TlsFailure Verify();
  // The server certificate's chain, built with the context's engine and
  // checked for this host: 0, or the code of what fails.
  std::uint32_t ChainCode(PCCERT_CONTEXT cert) const;
  std::uint32_t PolicyCode(PCCERT_CHAIN_CONTEXT chain) const;

  // Fills one record with as much of `cursor`'s bytes as it holds and
  // encrypts it in place at the end of batch_.
  TlsFailure SealRecord(PieceCursor& cursor);
  // Sends batch_ and empties it.
  ErrorCode SendBatch(int timeout_ms);

  // Hands out decrypted bytes not yet taken.
  Received TakePlain(std::span<char> buffer);
  // Decrypts the record at the front of incoming_ into plain_, keeps the
  // bytes after it and notes the server's close_notify; DecryptMessage's
  // status.
  SECURITY_STATUS Decrypt();
  // The server sent handshake messages after the handshake (TLS 1.3
  // tickets or a new handshake): they go through InitializeSecurityContext,
  // and a new certificate is checked like the first.
  TlsFailure Renegotiate(int timeout_ms);

  // Sends the tokens of `buffer` and frees them.
  ErrorCode SendToken(SecBuffer& buffer, int timeout_ms);
  // Appends what the transport gives to incoming_.
  Result<Received> ReadMore(int timeout_ms);
  // Drops all of incoming_ but its last `count` bytes.
  void KeepLastIncoming(std::size_t count);

  SchannelContext& context_;
  ByteStream& transport_;
  CtxtHandle context_handle_;
  TlsPeerName peer_;
  SecPkgContext_StreamSizes sizes_ = {};
  bool handshake_done_ = false;
  bool closed_ = false;
  std::vector<char> incoming_;  // received, not yet decrypted
  std::string plain_;           // decrypted, not yet handed out
  std::size_t plain_used_ = 0;
  std::string batch_;  // encrypted records waiting to be sent
};

std::unique_ptr<TlsSession> SchannelContext::NewSession(ByteStream& transport) {
  return std::make_unique<SchannelSession>(*this, transport);
}

TlsFailure SchannelContext::UseCaFile(const std::string& ca_file,
                                      const AbortLatch* abort) {
  std::string text;
  TlsFailure failure = ReadCaFile(ca_file, &text);
  if (!failure.ok()) return failure;
  roots_ = CertOpenStore(CERT_STORE_PROV_MEMORY, /*dwEncodingType=*/0,
                         /*hCryptProv=*/0, /*dwFlags=*/0, /*pvPara=*/nullptr);
  if (roots_ == nullptr) {
    return CaFileFailure(ca_file, CodeText(GetLastError()));
  }
  bool aborted = false;
  const int added = AddPemCertificates(roots_, text, abort, &aborted);
  if (aborted) return TlsFailure::OfTransport(ErrorCode(kWsaConnectionAborted));
  if (added == 0) return CaFileFailure(ca_file, kNoCertificate);
  set_ca_file_certificates(added);
  CERT_CHAIN_ENGINE_CONFIG config = {};
  // The size before Windows 8 added dwExclusiveFlags: Windows takes every
  // older size, Wine refuses the newer one with E_INVALIDARG.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  config.hExclusiveRoot = roots_;
  if (!CertCreateCertificateChainEngine(&config, &engine_)) {
    engine_ = nullptr;
    return CaFileFailure(ca_file, CodeText(GetLastError()));
  }
  return TlsFailure();
}

TlsFailure SchannelContext::AcquireCredentials() {
  const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION |
                      SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TimeStamp expiry;
  // SCH_CREDENTIALS lets Windows 10 and later negotiate TLS 1.3 as well.
  TLS_PARAMETERS parameters = {};
  parameters.grbitDisabledProtocols =
      SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
      SP_PROT_TLS1_1_CLIENT;
  SCH_CREDENTIALS modern = {};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = flags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  SECURITY_STATUS status = AcquireCredentialsHandleA(
      /*pszPrincipal=*/nullptr, const_cast<char*>(UNISP_NAME_A),
      SECPKG_CRED_OUTBOUND, /*pvLogonId=*/nullptr, &modern,
      /*pGetKeyFn=*/nullptr, /*pvGetKeyArgument=*/nullptr, &credentials_,
      &expiry);
  if (status == SEC_E_OK) return TlsFailure();
  // Systems before Windows 10 1809 (and Wine) know only SCHANNEL_CRED.
  SCHANNEL_CRED classic = {};
  classic.dwVersion = SCHANNEL_CRED_VERSION;
  classic.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  classic.dwFlags = flags;
  status = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A),
                                     SECPKG_CRED_OUTBOUND, nullptr, &classic,
                                     nullptr, nullptr, &credentials_, &expiry);
  if (status != SEC_E_OK) {
    SecInvalidateHandle(&credentials_);
    return Failure(status);
  }
  return TlsFailure();
}

ErrorCode SchannelSession::SendToken(SecBuffer& buffer, int timeout_ms) {
  ErrorCode sent = kOk;
  if (buffer.pvBuffer != nullptr) {
    if (buffer.cbBuffer > 0) {
      const std::string_view token(static_cast<const char*>(buffer.pvBuffer),
                                   buffer.cbBuffer);
      sent = transport_.Send(std::span(&token, 1), timeout_ms);
    }
    FreeContextBuffer(buffer.pvBuffer);
    buffer.pvBuffer = nullptr;
  }
  return sent;
}

Result<Received> SchannelSession::ReadMore(int timeout_ms) {
  const std::size_t old_size = incoming_.size();
  incoming_.resize(old_size + kTlsReadChunk);
  Result<Received> got = transport_.Receive(
      std::span(incoming_.data() + old_size, kTlsReadChunk), timeout_ms);
  const bool data = got.ok() && got.value().kind == Received::Kind::kData;
  incoming_.resize(old_size + (data ? got.value().size : 0));
  return got;
}

void SchannelSession::KeepLastIncoming(std::size_t count) {
  incoming_.erase(incoming_.begin(),
                  incoming_.end() - static_cast<std::ptrdiff_t>(count));
}

TlsFailure SchannelSession::ReadHandshakeBytes(int timeout_ms) {
  Result<Received> got = ReadMore(timeout_ms);
  if (!got.ok()) return TlsFailure::OfTransport(got.error());
  switch (got->kind) {
    case Received::Kind::kData:
      return TlsFailure();
    case Received::Kind::kClosed:
      return ClosedDuringHandshake();
    case Received::Kind::kTimedOut:
      break;
  }
  return TlsFailure::OfTransport(ErrorCode(kWsaTimedOut));
}

TlsFailure SchannelSession::NegotiateStep(int timeout_ms,
                                          SECURITY_STATUS* status) {
  SecBuffer in[2] = {};
  in[0].BufferType = SECBUFFER_TOKEN;
  in[0].pvBuffer = incoming_.data();
  in[0].cbBuffer = static_cast<unsigned long>(incoming_.size());
  in[1].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc in_desc = {SECBUFFER_VERSION, 2, in};
  SecBuffer out[1] = {};
  out[0].BufferType = SECBUFFER_TOKEN;
  SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, out};
  const bool first = !SecIsValidHandle(&context_handle_);
  unsigned long attributes = 0;
  *status = InitializeSecurityContextA(
      context_.credentials(), first ? nullptr : &context_handle_,
      peer_.host.data(), kContextFlags, /*Reserved1=*/0, /*TargetDataRep=*/0,
      first ? nullptr : &in_desc, /*Reserved2=*/0, &context_handle_, &out_desc,
      &attributes, /*ptsExpiry=*/nullptr);
  if (*status == SEC_E_INCOMPLETE_MESSAGE) return TlsFailure();
  const ErrorCode sent = SendToken(out[0], timeout_ms);
  if (FAILED(*status)) return Failure(*status);
  if (!sent.ok()) return TlsFailure::OfTransport(sent);
  // Bytes after the handshake message belong to the next step, or after
  // the handshake to the first record of data.
  const bool extra =
      !first && in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0;
  KeepLastIncoming(extra ? in[1].cbBuffer : 0);
  return TlsFailure();
}

TlsFailure SchannelSession::Negotiate(bool read_first, int timeout_ms) {
  bool need_read = read_first;
  for (;;) {
    if (need_read) {
      TlsFailure failure = ReadHandshakeBytes(timeout_ms);
      if (!failure.ok()) return failure;
    }
    SECURITY_STATUS status = SEC_E_OK;
    TlsFailure failure = NegotiateStep(timeout_ms, &status);
    if (!failure.ok() || status == SEC_E_OK) return failure;
    switch (status) {
      case SEC_E_INCOMPLETE_MESSAGE:
        need_read = true;
        break;
      case SEC_I_CONTINUE_NEEDED:
        need_read = incoming_.empty();
        break;
      case SEC_I_INCOMPLETE_CREDENTIALS:
        // The server asked for a client certificate: go on without one.
        need_read = false;
        break;
      default:
        return Failure(status);
    }
  }
}

std::uint32_t SchannelSession::PolicyCode(PCCERT_CHAIN_CONTEXT chain) const {
  std::wstring server_name(peer_.host.begin(), peer_.host.end());
  HTTPSPolicyCallbackData https = {};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.fdwChecks = peer_.is_ip ? kIgnoreCertCnInvalid : 0;
  https.pwszServerName = server_name.data();
  CERT_CHAIN_POLICY_PARA policy_para = {};
  policy_para.cbSize = sizeof policy_para;
  policy_para.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS policy_status = {};
  policy_status.cbSize = sizeof policy_status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain,
                                        &policy_para, &policy_status)) {
    return CheckNotRun();
  }
  return policy_status.dwError;
}

std::uint32_t SchannelSession::ChainCode(PCCERT_CONTEXT cert) const {
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chain_para = {};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The server's intermediates come in the certificate's own store.
  if (!CertGetCertificateChain(context_.engine(), cert, /*pTime=*/nullptr,
                               cert->hCertStore, &chain_para, /*dwFlags=*/0,
                               /*pvReserved=*/nullptr, &chain)) {
    return CheckNotRun();
  }
  std::uint32_t code = PolicyCode(chain);
  if (code == 0) code = ChainErrorCode(chain->TrustStatus.dwErrorStatus);
  CertFreeCertificateChain(chain);
  return code;
}

TlsFailure SchannelSession::Verify() {
  PCCERT_CONTEXT cert = nullptr;
  const SECURITY_STATUS status = QueryContextAttributesA(
      &context_handle_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
  if (status != SEC_E_OK || cert == nullptr) return Failure(status);
  SetCertificate(CertificateOf(cert));
  std::uint32_t code = ChainCode(cert);
  if (code == 0 && peer_.is_ip && !HasIpAddress(cert, peer_.ip)) {
    code = kTlsNameMismatch;
  }
  CertFreeCertificateContext(cert);
  return code == 0 ? TlsFailure() : Failure(code);
}

TlsFailure SchannelSession::Conclude() {
  SecPkgContext_ConnectionInfo info = {};
  SECURITY_STATUS status = QueryContextAttributesA(
      &context_handle_, SECPKG_ATTR_CONNECTION_INFO, &info);
  if (status != SEC_E_OK) return Failure(status);
  // Refused below TLS 1.2 whatever the system's settings allowed.
  if ((info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) ==
      0) {
    return Failure(kTlsProtocol);
  }
  TlsFailure failure = Verify();
  if (!failure.ok()) return failure;
  status = QueryContextAttributesA(&context_handle_, SECPKG_ATTR_STREAM_SIZES,
                                   &sizes_);
  if (status != SEC_E_OK) return Failure(status);
  TlsNegotiated negotiated;
  negotiated.protocol =
      (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0 ? "TLSv1.3" : "TLSv1.2";
  negotiated.cipher = CipherText(&context_handle_, info);
  SecPkgContext_SessionInfo session = {};
  negotiated.resumed =
      QueryContextAttributesA(&context_handle_, SECPKG_ATTR_SESSION_INFO,
                              &session) == SEC_E_OK &&
      (session.dwFlags & SSL_SESSION_RECONNECT) != 0;
  SetNegotiated(std::move(negotiated));
  return TlsFailure();
}

ErrorCode SchannelSession::Handshake(const std::string& host,
                                     std::uint16_t port, int timeout_ms) {
  (void)port;  // Schannel keys its cache by the target name
  ClearFailure();
  TlsFailure failure = TakePeerName(host, &peer_);
  if (failure.ok() && !SecIsValidHandle(context_.credentials())) {
    failure = Failure(kTlsInternal);
  }
  if (failure.ok()) failure = Negotiate(/*read_first=*/false, timeout_ms);
  if (failure.ok()) failure = Conclude();
  if (!failure.ok()) return Fail(std::move(failure));
  handshake_done_ = true;
  return kOk;
}

TlsFailure SchannelSession::SealRecord(PieceCursor& cursor) {
  const std::size_t start = batch_.size();
  batch_.resize(start + sizes_.cbHeader + sizes_.cbMaximumMessage +
                sizes_.cbTrailer);
  char* data = batch_.data() + start + sizes_.cbHeader;
  const std::size_t filled = cursor.CopyTo(data, sizes_.cbMaximumMessage);
  if (filled == 0) {
    batch_.resize(start);
    return TlsFailure();
  }
  SecBuffer buffers[4] = {};
  buffers[0].BufferType = SECBUFFER_STREAM_HEADER;
  buffers[0].pvBuffer = batch_.data() + start;
  buffers[0].cbBuffer = sizes_.cbHeader;
  buffers[1].BufferType = SECBUFFER_DATA;
  buffers[1].pvBuffer = data;
  buffers[1].cbBuffer = static_cast<unsigned long>(filled);
  buffers[2].BufferType = SECBUFFER_STREAM_TRAILER;
  buffers[2].pvBuffer = data + filled;
  buffers[2].cbBuffer = sizes_.cbTrailer;
  buffers[3].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status =
      EncryptMessage(&context_handle_, /*fQOP=*/0, &desc, /*MessageSeqNo=*/0);
  if (status != SEC_E_OK) {
    batch_.clear();
    return Failure(status);
  }
  batch_.resize(start + buffers[0].cbBuffer + buffers[1].cbBuffer +
                buffers[2].cbBuffer);
  return TlsFailure();
}

ErrorCode SchannelSession::SendBatch(int timeout_ms) {
  const std::string_view out(batch_);
  const ErrorCode sent = transport_.Send(std::span(&out, 1), timeout_ms);
  batch_.clear();
  return sent;
}

ErrorCode SchannelSession::Send(std::span<const std::string_view> pieces,
                                int timeout_ms) {
  ClearFailure();
  if (!handshake_done_) return Fail(Failure(kTlsInternal));
  PieceCursor cursor(pieces);
  for (;;) {
    TlsFailure sealed = SealRecord(cursor);
    if (!sealed.ok()) return Fail(std::move(sealed));
    const bool done = cursor.done();
    if (!batch_.empty() && (done || batch_.size() >= kTlsSendBatch)) {
      const ErrorCode sent = SendBatch(timeout_ms);
      if (!sent.ok()) return Fail(TlsFailure::OfTransport(sent));
    }
    if (done) return kOk;
  }
}

Received SchannelSession::TakePlain(std::span<char> buffer) {
  const std::size_t take = std::min(buffer.size(), plain_.size() - plain_used_);
  if (take > 0) std::memcpy(buffer.data(), plain_.data() + plain_used_, take);
  plain_used_ += take;
  return Received{Received::Kind::kData, take};
}

SECURITY_STATUS SchannelSession::Decrypt() {
  SecBuffer buffers[4] = {};
  buffers[0].BufferType = SECBUFFER_DATA;
  buffers[0].pvBuffer = incoming_.data();
  buffers[0].cbBuffer = static_cast<unsigned long>(incoming_.size());
  for (int i = 1; i < 4; ++i) buffers[i].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = DecryptMessage(
      &context_handle_, &desc, /*MessageSeqNo=*/0, /*pfQOP=*/nullptr);
  if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED &&
      status != SEC_I_RENEGOTIATE) {
    return status;
  }
  std::size_t extra = 0;
  plain_.clear();
  plain_used_ = 0;
  for (const SecBuffer& b : buffers) {
    if (b.BufferType == SECBUFFER_DATA && b.pvBuffer != nullptr) {
      plain_.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
    } else if (b.BufferType == SECBUFFER_EXTRA) {
      extra = b.cbBuffer;
    }
  }
  // The bytes after this record stay for the next round; on
  // SEC_I_RENEGOTIATE they are the server's handshake messages.
  KeepLastIncoming(extra);
  // Windows reports the server's close_notify as SEC_I_CONTEXT_EXPIRED,
  // Wine as an empty record with nothing after it.
  if (status == SEC_I_CONTEXT_EXPIRED ||
      (status == SEC_E_OK && plain_.empty() && extra == 0)) {
    closed_ = true;
  }
  return status;
}

TlsFailure SchannelSession::Renegotiate(int timeout_ms) {
  TlsFailure failure = Negotiate(/*read_first=*/false, timeout_ms);
  if (failure.ok()) failure = Verify();
  return failure;
}

Result<Received> SchannelSession::Receive(std::span<char> buffer,
                                          int timeout_ms) {
  ClearFailure();
  for (;;) {
    if (plain_used_ < plain_.size() || buffer.empty()) return TakePlain(buffer);
    if (closed_) return Received{Received::Kind::kClosed, 0};
    if (!handshake_done_) return Fail(Failure(kTlsInternal));
    const SECURITY_STATUS status = incoming_.size() >= kRecordHeader
                                       ? Decrypt()
                                       : SEC_E_INCOMPLETE_MESSAGE;
    if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) continue;
    if (status == SEC_I_RENEGOTIATE) {
      TlsFailure failure = Renegotiate(timeout_ms);
      // A wait that ran out is a receive that timed out.
      if (failure.in_transport() && failure.code() == ErrorCode(kWsaTimedOut)) {
        return Received{Received::Kind::kTimedOut, 0};
      }
      if (!failure.ok()) return Fail(std::move(failure));
      continue;
    }
    if (status != SEC_E_INCOMPLETE_MESSAGE) return Fail(Failure(status));
    Result<Received> got = ReadMore(timeout_ms);
    if (!got.ok()) return Fail(TlsFailure::OfTransport(got.error()));
    // The end of the stream without close_notify ends the answer as it
    // would on a plain connection; the HTTP answer's framing decides.
    if (got->kind == Received::Kind::kClosed) closed_ = true;
    if (got->kind == Received::Kind::kTimedOut) return got;
  }
}

ErrorCode SchannelSession::Shutdown(int timeout_ms) {
  if (!handshake_done_) return kOk;
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer control = {sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc control_desc = {SECBUFFER_VERSION, 1, &control};
  if (ApplyControlToken(&context_handle_, &control_desc) != SEC_E_OK) {
    return kOk;  // nothing to send: the connection just closes
  }
  SecBuffer out[1] = {};
  out[0].BufferType = SECBUFFER_TOKEN;
  SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, out};
  unsigned long attributes = 0;
  const SECURITY_STATUS status = InitializeSecurityContextA(
      context_.credentials(), &context_handle_, peer_.host.data(),
      kContextFlags, 0, 0, /*pInput=*/nullptr, 0, /*phNewContext=*/nullptr,
      &out_desc, &attributes, nullptr);
  const ErrorCode sent = SendToken(out[0], timeout_ms);
  return FAILED(status) ? kOk : sent;
}

}  // namespace

std::unique_ptr<TlsContext> TlsContext::Create(const std::string& ca_file,
                                               TlsFailure* failure,
                                               const AbortLatch* abort) {
  auto context = std::make_unique<SchannelContext>();
  *failure =
      ca_file.empty() ? TlsFailure() : context->UseCaFile(ca_file, abort);
  if (failure->ok()) *failure = context->AcquireCredentials();
  if (!failure->ok()) return nullptr;
  return context;
}

}  // namespace morvane::platform
