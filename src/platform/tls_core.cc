/*
 * Builds the failure values both TLS engines return and the helpers they share: a TlsFailure is
 * ok, a transport failure with only a code, or a TLS code with a reason, and TlsSession::Fail
 * stores one so that failure() shows it. ReadCaFile and CaFileFailure give every CAFile problem
 * the same kTlsCaFile code and "CAFile <path>: " prefix. TakePeerName decides once whether the
 * certificate is checked by IP address or by DNS name.
 */
#include "platform/tls_core.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "base/ip_address.h"
#include "platform/file.h"
#include "platform/system_error.h"

namespace morvane::platform {

TlsFailure TlsFailure::OfTransport(ErrorCode error) {
  TlsFailure failure;
  failure.code_ = error;
  return failure;
}

TlsFailure TlsFailure::Of(std::uint32_t code, std::string reason) {
  TlsFailure failure;
  failure.code_ = ErrorCode(code != 0 ? code : kTlsInternal);
  // The reason is made from the code after the substitution, so Of(0, "") reads "TLS error
  // 0x80090304".
  failure.reason_ = reason.empty() ? TlsCodeNumberText(failure.code_.code())
                                   : std::move(reason);
  return failure;
}

ErrorCode TlsSession::Fail(TlsFailure failure) {
  failure_ = std::move(failure);
  // Returns the stored copy's code, as the argument has been moved from.
  return failure_.code();
}

TlsFailure TakePeerName(const std::string& host, TlsPeerName* peer) {
  if (host.empty()) {
    return TlsFailure::Of(kTlsNameMismatch, "no host name to check");
  }
  peer->host = host;
  const std::optional<IpAddress> literal = ParseIpLiteral(host);
  // For a name that is not a literal, ip keeps whatever it held before.
  peer->is_ip = literal.has_value();
  if (literal) peer->ip = *literal;
  return TlsFailure();
}

TlsFailure ClosedDuringHandshake() {
  return TlsFailure::Of(
      kTlsInternal,
      "the server closed the connection during the TLS handshake");
}

std::string UtcText(int year, int month, int day, int hour, int minute,
                    int second) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", year,
                month, day, hour, minute, second);
  return text;
}

std::string TlsCodeNumberText(std::uint32_t code) {
  char text[32];
  std::snprintf(text, sizeof text, "TLS error 0x%08X",
                static_cast<unsigned>(code));
  return text;
}

TlsFailure ReadCaFile(const std::string& path, std::string* text) {
  Result<File> file = OpenFileToRead(path);
  if (!file.ok()) {
    return CaFileFailure(path, SystemErrorText(file.error().code()));
  }
  // A file of CAs holds a few certificates; a huge one would be held and
  // parsed whole, for the whole run.
  if (Result<std::uint64_t> size = file->Size();
      size.ok() && size.value() > kLargestCaFile) {
    return CaFileFailure(path, kCaFileTooLarge);
  }
  // When Size() fails, the limit is skipped and the file is read whole; bytes read before a
  // failing read stay appended to *text.
  char buffer[16384];
  for (;;) {
    Result<std::uint32_t> got = file->Read(buffer, sizeof buffer);
    if (!got.ok()) {
      return CaFileFailure(path, SystemErrorText(got.error().code()));
    }
    if (got.value() == 0) return TlsFailure();
    text->append(buffer, got.value());
  }
}

TlsFailure CaFileFailure(const std::string& path, std::string_view reason) {
  return TlsFailure::Of(kTlsCaFile,
                        "CAFile " + path + ": " + std::string(reason));
}

}  // namespace morvane::platform
