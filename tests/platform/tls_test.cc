// TLS sessions against real loopback servers with certificates made at test
// time: one table of certificate, CAFile and protocol cases, the bytes of a
// trusted connection, failures of the transport and of a record, and
// resumption across two connections.
#include "platform/tls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/system_error.h"
#include "support/tcp_listener.h"
#include "support/tls_servers.h"
#include "support/wine.h"

namespace morvane::platform {
namespace {

using testing::SocketTransport;
using testing::TlsServerPort;
using testing::TlsServersFolder;

// Bounds every wait, so that a fault fails the test instead of hanging it.
constexpr int kWaitMs = 20000;

std::string Describe(const TlsFailure& failure) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", failure.code().code());
  return std::string(failure.in_transport() ? "transport " : "tls ") + code +
         ", \"" + failure.reason() + "\"";
}

// A context that trusts the test CA alone.
std::unique_ptr<TlsContext> TrustingTheTestCa() {
  TlsFailure failure;
  std::unique_ptr<TlsContext> context =
      TlsContext::Create(TlsServersFolder() + "ca.pem", &failure);
  EXPECT_TRUE(context) << Describe(failure);
  return context;
}

// A session of `context` over a new loopback connection of its own.
struct Connection {
  Connection(TlsContext& context, std::uint16_t port)
      : transport(port), port(port) {
    if (transport.connect_error().ok()) session = context.NewSession(transport);
  }
  // Fails the test unless the connection stands and the handshake for
  // "localhost" succeeds.
  void ShakeHands() {
    ASSERT_TRUE(session) << transport.connect_error().code();
    ASSERT_EQ(session->Handshake("localhost", port, kWaitMs), kOk)
        << Describe(session->failure());
  }

  SocketTransport transport;
  std::uint16_t port;
  std::unique_ptr<TlsSession> session;  // null when the connection failed
};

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
  EXPECT_EQ(session.Send(pieces, kWaitMs), kOk) << Describe(session.failure());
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

// "2026-01-31 12:00:00 UTC".
bool LooksLikeUtc(const std::string& text) {
  const std::string form = "dddd-dd-dd dd:dd:dd UTC";
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? (text[i] < '0' || text[i] > '9')
                       : text[i] != form[i]) {
      return false;
    }
  }
  return true;
}

TEST(TlsTest, CertificateCases) {
  const std::string folder = TlsServersFolder();
  const std::string no_such_file = SystemErrorText(kErrorFileNotFound);
  const std::string denied = SystemErrorText(kErrorAccessDenied);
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
      {"CA after other PEM blocks", "localhost", "localhost", "bundle.pem", 0,
       ""},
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
      {"CAFile is a folder", "localhost", "localhost", ".", kTlsCaFile, denied},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = TlsServerPort(c.server);
    ASSERT_NE(port, 0) << "no TLS servers in " << folder
                       << " (ctest starts tests/support/tls_servers.py)";
    TlsFailure failure;
    const std::string ca_file = *c.ca_file ? folder + c.ca_file : "";
    std::unique_ptr<TlsContext> context = TlsContext::Create(ca_file, &failure);
    if (c.code == kTlsCaFile) {
      EXPECT_FALSE(context);
      EXPECT_FALSE(failure.in_transport()) << Describe(failure);
      EXPECT_EQ(failure.code(), ErrorCode(c.code)) << Describe(failure);
      EXPECT_EQ(failure.reason(),
                ExpectedMessage(c.code, ca_file, c.reason, c.windows_text));
      continue;
    }
    ASSERT_TRUE(context) << Describe(failure);
    Connection connection(*context, port);
    ASSERT_TRUE(connection.session)
        << connection.transport.connect_error().code();
    TlsSession* session = connection.session.get();

    const ErrorCode shaken = session->Handshake(c.host, port, kWaitMs);
    EXPECT_EQ(shaken, session->failure().code());
    // The certificate is shown whether it passed the check or not.
    if (c.code != kTlsProtocol) {
      const TlsCertificate& cert = session->certificate();
      EXPECT_EQ(cert.subject, "CN=Morvane server");
      EXPECT_EQ(cert.issuer, std::string("CN=Morvane test ") +
                                 (c.server == std::string("untrusted")
                                      ? "rogue"
                                      : "ca"));
      EXPECT_TRUE(LooksLikeUtc(cert.not_after)) << cert.not_after;
    }
    if (c.code != 0) {
      EXPECT_FALSE(session->failure().in_transport())
          << Describe(session->failure());
      EXPECT_EQ(shaken, ErrorCode(c.code)) << Describe(session->failure());
      EXPECT_EQ(session->failure().reason(),
                ExpectedMessage(c.code, ca_file, c.reason, c.windows_text));
      EXPECT_EQ(session->negotiated().protocol, "");
      continue;
    }
    ASSERT_EQ(shaken, kOk) << Describe(session->failure());
    const std::string& protocol = session->negotiated().protocol;
    EXPECT_TRUE(protocol == "TLSv1.2" || protocol == "TLSv1.3") << protocol;
    EXPECT_FALSE(session->negotiated().cipher.empty());
    EXPECT_EQ(context->ca_file_certificates(),
              c.ca_file == std::string("bundle.pem") ? 21 : 1);
    const std::string payload = Payload();
    EXPECT_EQ(RoundTrip(*session, payload), payload);
    // The server answers our close_notify with its own and closes.
    EXPECT_EQ(session->Shutdown(kWaitMs), kOk);
    char buffer[100];
    Result<Received> end = session->Receive(buffer, kWaitMs);
    ASSERT_TRUE(end.ok()) << Describe(session->failure());
    EXPECT_EQ(end->kind, Received::Kind::kClosed);
    EXPECT_TRUE(session->failure().ok());
  }
}

// A server that takes the connection and never answers: the handshake's
// wait runs out, a failure of the transport with its own number and no
// reason, which the caller reports as it would for a plain connection.
TEST(TlsTest, ASilentServerFailsTheHandshakeInTheTransport) {
  AbortLatch listening;
  Result<testing::TcpListener> listener =
      testing::TcpListener::Listen(0, listening);
  ASSERT_TRUE(listener.ok()) << listener.error().code();
  std::unique_ptr<TlsContext> context = TrustingTheTestCa();
  ASSERT_TRUE(context);
  Connection connection(*context, listener->Port());
  ASSERT_TRUE(connection.session)
      << connection.transport.connect_error().code();
  TlsSession* session = connection.session.get();
  EXPECT_EQ(session->Handshake("localhost", listener->Port(), 300),
            ErrorCode(kWsaTimedOut));
  EXPECT_TRUE(session->failure().in_transport())
      << Describe(session->failure());
  EXPECT_EQ(session->failure().code(), ErrorCode(kWsaTimedOut));
  EXPECT_EQ(session->failure().reason(), "");
}

// After the handshake a record that no key made fails Receive as TLS's own
// failure, with the code it returned and a reason to show.
TEST(TlsTest, AForgedRecordFailsReceiveWithItsReason) {
  const std::uint16_t port = TlsServerPort("forged");
  ASSERT_NE(port, 0);
  std::unique_ptr<TlsContext> context = TrustingTheTestCa();
  ASSERT_TRUE(context);
  Connection connection(*context, port);
  ASSERT_NO_FATAL_FAILURE(connection.ShakeHands());
  TlsSession* session = connection.session.get();
  const std::string_view request[] = {"GET / HTTP/1.0\r\n\r\n"};
  ASSERT_EQ(session->Send(request, kWaitMs), kOk)
      << Describe(session->failure());
  char buffer[100];
  Result<Received> got = session->Receive(buffer, kWaitMs);
  ASSERT_FALSE(got.ok()) << "kind " << static_cast<int>(got->kind);
  EXPECT_EQ(got.error(), session->failure().code());
  EXPECT_FALSE(session->failure().in_transport())
      << Describe(session->failure());
  EXPECT_NE(session->failure().reason(), "");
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
  std::unique_ptr<TlsContext> context = TrustingTheTestCa();
  ASSERT_TRUE(context);
  for (const char* expected : {"new\n", "reused\n"}) {
    SCOPED_TRACE(expected);
    Connection connection(*context, port);
    ASSERT_NO_FATAL_FAILURE(connection.ShakeHands());
    TlsSession* session = connection.session.get();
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
    EXPECT_EQ(session->negotiated().resumed, said == "reused\n");
  }
}

}  // namespace
}  // namespace morvane::platform
