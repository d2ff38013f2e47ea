// TLS sessions against real loopback servers with certificates made at test
// time: one table of certificate and protocol cases, the bytes of a trusted
// connection, and resumption across two connections.
#include "platform/tls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/system_error.h"
#include "support/tls_servers.h"
#include "support/wine.h"

namespace morvane::platform {
namespace {

using testing::SocketTransport;
using testing::TlsServerPort;
using testing::TlsServersFolder;

// Bounds every wait, so that a fault fails the test instead of hanging it.
constexpr int kWaitMs = 20000;

std::string Describe(const TlsError& error) {
  return "socket " + std::to_string(error.socket_error.code()) + ", tls 0x" +
         [](std::uint32_t code) {
           char text[16];
           std::snprintf(text, sizeof text, "%08X", code);
           return std::string(text);
         }(error.tls_code) +
         ", \"" + error.message + "\"";
}

// Every byte value, more than fits in one TLS record.
std::string Payload() {
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));
  return bytes;
}

// Sends `payload` in three pieces and reads the echo back in small reads.
std::string RoundTrip(TlsSession& session, const std::string& payload) {
  const std::string_view all(payload);
  const std::size_t third = all.size() / 3;
  const std::string_view pieces[] = {
      all.substr(0, third), all.substr(third, third), all.substr(2 * third)};
  EXPECT_EQ(session.Send(pieces, kWaitMs), kOk) << Describe(session.last_error());
  std::string echoed;
  char buffer[5000];
  while (echoed.size() < payload.size()) {
    Result<Received> got = session.Receive(buffer, kWaitMs);
    if (!got.ok() || got->kind != Received::Kind::kData) {
      ADD_FAILURE() << "receive ended with kind "
                    << (got.ok() ? static_cast<int>(got->kind) : -1)
                    << ", error " << got.error().code() << " after "
                    << echoed.size() << " bytes";
      break;
    }
    echoed.append(buffer, got->size);
  }
  return echoed;
}

// What a failure says: for a CAFile the file and the reason; for a failed
// check OpenSSL's own reason on Linux, on Windows the system's text for the
// code, or Windows' words where the system has none (Wine).
std::string ExpectedMessage(std::uint32_t code, const std::string& ca_file,
                            const std::string& reason,
                            const std::string& windows_text) {
  if (code == kTlsCaFile) return "CAFile " + ca_file + ": " + reason;
#ifdef _WIN32
  const std::string system_text = SystemErrorText(code);
  return system_text.empty() ? windows_text : system_text;
#else
  (void)windows_text;
  return reason;
#endif
}

// Windows' own words for the codes of the table.
constexpr char kChaining[] =
    "A certificate chain could not be built to a trusted root authority";
constexpr char kNameMismatch[] =
    "The certificate's CN name does not match the passed value";
constexpr char kExpired[] =
    "A required certificate is not within its validity period when verifying "
    "against the current system clock or the embedded timestamp";
constexpr char kProtocol[] = "The function requested is not supported";

TEST(TlsTest, CertificateCases) {
  const std::string folder = TlsServersFolder();
  const std::string no_such_file = SystemErrorText(kErrorFileNotFound);
  const struct {
    const char* name;
    const char* server;
    const char* host;
    const char* ca_file;  // in the servers' folder; empty: the system store
    std::uint32_t code;   // 0: the handshake succeeds
    std::string reason;   // OpenSSL's, or why a CAFile can't be used
    const char* windows_text = "";  // where Wine's system has no text
  } kCases[] = {
      {"trusted chain, DNS name", "localhost", "localhost", "ca.pem", 0, ""},
      {"trusted chain, IP address", "ip", "127.0.0.1", "ca.pem", 0, ""},
      {"root not in CAFile", "untrusted", "localhost", "ca.pem", kTlsChaining,
       "unable to get local issuer certificate", kChaining},
      {"test CA not in the system store", "localhost", "localhost", "",
       kTlsChaining, "unable to get local issuer certificate", kChaining},
      {"wrong host name", "localhost", "other.test", "ca.pem", kTlsNameMismatch,
       "hostname mismatch", kNameMismatch},
      {"IP address not in the certificate", "localhost", "127.0.0.1", "ca.pem",
       kTlsNameMismatch, "IP address mismatch", kNameMismatch},
      {"expired", "expired", "localhost", "ca.pem", kTlsExpired,
       "certificate has expired", kExpired},
      {"not yet valid", "notyet", "localhost", "ca.pem", kTlsExpired,
       "certificate is not yet valid", kExpired},
      {"server with TLS 1.1 at most", "tls11", "localhost", "ca.pem",
       kTlsProtocol, "tlsv1 alert protocol version", kProtocol},
      {"missing CAFile", "localhost", "localhost", "missing.pem", kTlsCaFile,
       no_such_file},
      {"CAFile without a certificate", "localhost", "localhost", "leaf.csr",
       kTlsCaFile, kNoCertificate},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = TlsServerPort(c.server);
    ASSERT_NE(port, 0) << "no TLS servers in " << folder
                       << " (ctest starts tests/support/tls_servers.py)";
    TlsError error;
    const std::string ca_file = *c.ca_file ? folder + c.ca_file : "";
    std::unique_ptr<TlsContext> context = TlsContext::Create(ca_file, &error);
    if (c.code == kTlsCaFile) {
      EXPECT_FALSE(context);
      EXPECT_EQ(error.tls_code, c.code) << Describe(error);
      EXPECT_EQ(error.message,
                ExpectedMessage(c.code, ca_file, c.reason, c.windows_text));
      continue;
    }
    ASSERT_TRUE(context) << Describe(error);
    SocketTransport transport(port);
    ASSERT_EQ(transport.connect_error(), kOk);
    std::unique_ptr<TlsSession> session = context->NewSession(transport);
    ASSERT_TRUE(session);

    error = session->Handshake(c.host, port, kWaitMs);
    if (c.code != 0) {
      EXPECT_EQ(error.socket_error, kOk) << Describe(error);
      EXPECT_EQ(error.tls_code, c.code) << Describe(error);
      EXPECT_EQ(error.message,
                ExpectedMessage(c.code, ca_file, c.reason, c.windows_text));
      continue;
    }
    ASSERT_TRUE(error.ok()) << Describe(error);
    EXPECT_TRUE(session->protocol() == "TLSv1.2" ||
                session->protocol() == "TLSv1.3")
        << session->protocol();
    const std::string payload = Payload();
    EXPECT_EQ(RoundTrip(*session, payload), payload);
    // The server answers our close_notify with its own and closes.
    EXPECT_EQ(session->Shutdown(kWaitMs), kOk);
    char buffer[100];
    Result<Received> end = session->Receive(buffer, kWaitMs);
    ASSERT_TRUE(end.ok()) << end.error().code();
    EXPECT_EQ(end->kind, Received::Kind::kClosed);
  }
}

TEST(TlsTest, SecondConnectionResumesTheFirstSession) {
  if (testing::RunningUnderWine()) {
    GTEST_SKIP() << "Wine's Schannel resumes no session: its server sees a "
                    "full handshake every time, and SECPKG_ATTR_SESSION_INFO "
                    "is not implemented";
  }
  // This server first says whether it resumed the client's session.
  const std::uint16_t port = TlsServerPort("reuse");
  ASSERT_NE(port, 0);
  TlsError error;
  std::unique_ptr<TlsContext> context =
      TlsContext::Create(TlsServersFolder() + "ca.pem", &error);
  ASSERT_TRUE(context) << Describe(error);
  for (const char* expected : {"new\n", "reused\n"}) {
    SCOPED_TRACE(expected);
    SocketTransport transport(port);
    ASSERT_EQ(transport.connect_error(), kOk);
    std::unique_ptr<TlsSession> session = context->NewSession(transport);
    error = session->Handshake("localhost", port, kWaitMs);
    ASSERT_TRUE(error.ok()) << Describe(error);
    std::string said;
    char c = 0;
    while (said.empty() || said.back() != '\n') {
      Result<Received> got = session->Receive(std::span(&c, 1), kWaitMs);
      ASSERT_TRUE(got.ok() && got->kind == Received::Kind::kData) << said;
      said.push_back(c);
    }
    EXPECT_EQ(said, expected);
    // TLS 1.3 servers hand out their tickets after the handshake, so the
    // first connection reads some data before it ends.
    EXPECT_EQ(RoundTrip(*session, "ping"), "ping");
    EXPECT_EQ(session->Shutdown(kWaitMs), kOk);
    EXPECT_EQ(session->resumed(), said == "reused\n");
  }
}

}  // namespace
}  // namespace morvane::platform
