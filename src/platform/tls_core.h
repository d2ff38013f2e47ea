// What the two TLS engines share, written once: the sizes of their
// transport reads and sends, the name a certificate must carry, the CAFile
// read with its failure texts, and the texts of failures alike on both
// systems. Platform-free and compiled on both; only the engines
// (posix/tls.cc, win32/tls.cc) use it, callers use tls.h. Any thread.
#ifndef MORVANE_PLATFORM_TLS_CORE_H_
#define MORVANE_PLATFORM_TLS_CORE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ip_address.h"
#include "platform/tls.h"

namespace morvane::platform {

// What one transport read asks for; a TLS record is at most about 16 KiB.
inline constexpr std::size_t kTlsReadChunk = 17 * 1024;
// Encrypted records go out once this much has gathered.
inline constexpr std::size_t kTlsSendBatch = 64 * 1024;

// The host that the server's certificate must name.
struct TlsPeerName {
  std::string host;
  // A dotted IPv4 or an IPv6 literal (written without brackets) is checked
  // against the certificate's IP addresses; every other name (also
  // "localhost") against its DNS names.
  bool is_ip = false;
  IpAddress ip;
};

// Fills *peer for `host`; an empty host fails (kTlsNameMismatch), as there
// is nothing to check the certificate against.
TlsFailure TakePeerName(const std::string& host, TlsPeerName* peer);

// The server ended its stream before the handshake was done.
TlsFailure ClosedDuringHandshake();

// A moment in UTC as TlsCertificate::not_after shows it.
std::string UtcText(int year, int month, int day, int hour, int minute,
                    int second);

// "TLS error 0x<code>": the words for a code that has no text.
std::string TlsCodeNumberText(std::uint32_t code);

// The reason a CAFile larger than kLargestCaFile is refused with.
inline constexpr char kCaFileTooLarge[] = "the file is larger than 10 MB";

// Appends the bytes of the CAFile at `path` to *text. Fails with kTlsCaFile
// and "CAFile <path>: <reason>", the reason the system's text for the failed
// open or read (a folder opens on Linux but fails its read: "Access is
// denied" on both systems).
TlsFailure ReadCaFile(const std::string& path, std::string* text);

// The failure of a CAFile that could be read but not used: "CAFile <path>:
// <reason>", such as kNoCertificate.
TlsFailure CaFileFailure(const std::string& path, std::string_view reason);

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_TLS_CORE_H_
