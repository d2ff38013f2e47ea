/*
 * Runs the diagnostics behind the check switch and collects them in a CheckReport, one line per
 * step. RunChecks reads the configuration first and stops on failure; otherwise Checker walks the
 * steps in a fixed order. Earlier steps leave state for later ones: the CA context, the parsed URL
 * and the route. Connect opens a real connection with Connection::Open and reads its OpenTrace to
 * report each stage, stopping at the first that failed. RunCheck renders the report to stdout or a
 * message box and turns the outcome into the exit code.
 */
#include "service/check.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "config/configuration.h"
#include "platform/folder.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "platform/spool_files.h"
#include "platform/system_error.h"
#include "platform/tls.h"
#include "upload/connection.h"
#include "upload/http_answer.h"
#include "upload/rejected_folder.h"
#include "upload/route.h"
#include "upload/settle.h"
#include "upload/url.h"

namespace morvane {
namespace {

// Accepts '/' as well as the platform's separator; an empty path counts as having none.
bool EndsWithSeparator(const std::string& path) {
  return !path.empty() &&
         (path.back() == '/' || path.back() == platform::kPathSeparator);
}

// Example: Plural(1, "file", "files") gives "1 file", and a count of 0 gives "0 files".
std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The post's time limit in milliseconds, as the client takes it.
int TimeoutMs(std::int32_t seconds) {
  // Zero or negative seconds give -1. Otherwise the milliseconds are worked out in 64 bits, so no
  // int32 input overflows, and are capped at the largest int. For example, 30 gives 30000, while
  // 3000000 seconds would be 3000000000 ms and is capped to 2147483647.
  constexpr std::int64_t kLongestMs = 0x7FFFFFFF;
  const std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
  return seconds <= 0 ? -1 : static_cast<int>(ms < kLongestMs ? ms : kLongestMs);
}

std::string Millis(std::chrono::milliseconds took) {
  return std::to_string(took.count()) + " ms";
}

// What to do about a failed lookup or connection to `what` ("host port
// 80", "the proxy ..."), by its Windows Sockets number.
std::string SocketFix(std::uint32_t code, const std::string& what) {
  // Codes not listed here fall back to the general advice about the network between the two ends.
  // The "network is down" code gets the same advice as the unreachable ones.
  switch (code) {
    case platform::kWsaHostNotFound:
    case platform::kWsaNoData:
      return "the name is unknown: correct it, or this computer's name "
             "service (DNS, hosts file)";
    case platform::kWsaTryAgain:
    case platform::kWsaNoRecovery:
      return "the name service did not answer: check this computer's DNS "
             "settings";
    case platform::kWsaConnectionRefused:
      return "nothing takes connections at " + what +
             ": start it, or correct the host or port";
    case platform::kWsaTimedOut:
      return "no answer from " + what +
             " within the timeout: a firewall may drop the connection, or "
             "the host is down";
    case platform::kWsaNetworkUnreachable:
    case platform::kWsaHostUnreachable:
    case 10050:  // network is down
      return "this computer has no route to " + what +
             ": check the network; where the web is reached through a proxy "
             "only, set ProxyServer";
    default:
      return "check the network between this computer and " + what;
  }
}

// What to do about a certificate that was not verified.
std::string TlsFix(const platform::TlsFailure& failure,
                   const Configuration& config, const UploadUrl& target) {
  // The advice for an untrusted issuer depends on whether CAFile is set. Unlisted codes get a
  // general check of the https setup of the URL's authority.
  switch (failure.code().code()) {
    case platform::kTlsChaining:
    case platform::kTlsUntrustedRoot:
      return config.ca_file.empty()
                 ? "the issuer is not trusted here: set CAFile to the PEM "
                   "file of the CA that issued the receiver's certificate, "
                   "or add that CA to the system's trusted CAs"
                 : "the issuer is not in CAFile " + config.ca_file +
                       ": add the CA that issued the receiver's certificate "
                       "to it";
    case platform::kTlsNameMismatch:
      return "the certificate is not for " + target.UrlHost() +
             ": use in \"script\" a name the certificate carries, or give "
             "the receiver a certificate for " +
             target.UrlHost();
    case platform::kTlsExpired:
      return "the certificate is outside its validity period: renew it, or "
             "correct this computer's clock";
    case platform::kTlsRevoked:
      return "the certificate is revoked: give the receiver a new one";
    case platform::kTlsWrongUsage:
      return "the certificate is not one for a TLS server: give the receiver "
             "a server certificate";
    case platform::kTlsProtocol:
    case platform::kTlsAlgorithm:
      return "the receiver offers nothing this computer accepts: enable TLS "
             "1.2 or 1.3 with current ciphers on it";
    default:
      return "check that " + target.Authority() +
             " is an https server and its TLS setup";
  }
}

// Runs the steps for one configuration and writes each result into the caller's report. The
// configuration, key and report are held by reference, so they must outlive the Checker.
class Checker {
 public:
  Checker(const Configuration& config, const platform::RegistryKey& key,
          CheckReport& report)
      : config_(config), key_(key), report_(report) {}

  // The order matters. CaFile must run before Connect, which reuses its context or its failure.
  // Url must run before Proxy, which needs target_ to work out the route. Without a usable URL the
  // connection is recorded as skipped, not failed.
  void Run() {
    SpoolFolder();
    LogFolder();
    Rejected();
    CaFile();
    const bool url_ok = Url();
    Proxy(url_ok);
    if (!url_ok) {
      report_.Skip("Connection", "not tried without a URL that can be used");
      return;
    }
    Connect();
  }

 private:
  // Each failure returns at once, so only the first problem with the spool folder is reported. The
  // separator check matters because the listing pattern is path + "*.txt": "C:\spool" would list
  // "C:\spool*.txt" instead of the folder's files.
  void SpoolFolder() {
    const std::string& path = config_.spool_path;
    if (path.empty()) {
      report_.Fail("Spool folder", "\"path\" is not set",
                   "set \"path\" to the spool folder, with its final "
                   "separator");
      return;
    }
    const std::string step = "Spool folder " + path;
    if (!platform::FolderExists(path)) {
      report_.Fail(step, "does not exist", "create it, or correct \"path\"");
      return;
    }
    if (!EndsWithSeparator(path)) {
      report_.Fail(step,
                   "has no final separator, so the service would list " +
                       path + "*.txt",
                   "add the separator at its end");
      return;
    }
    // The count of waiting files comes from the same pattern the listing uses, and it is only
    // shown when every test passed.
    Result<std::vector<std::string>> listed =
        platform::ListSpoolFiles(path + "*.txt");
    if (!listed.ok()) {
      report_.Fail(step,
                   "can not be listed: " +
                       platform::SystemErrorText(listed.error().code()),
                   "give the service's account the right to read it");
      return;
    }
    if (!platform::FolderWritable(path)) {
      report_.Fail(step, "can be read, but not written",
                   "give the service's account the right to delete files in "
                   "it");
      return;
    }
    report_.Pass(step, "exists, can be read (" +
                           Plural(listed->size(), "file", "files") +
                           " waiting) and written");
  }

  // Unlike the spool folder, an empty path is not singled out; it simply fails the existence test.
  // The else-if chain reports only the first problem.
  void LogFolder() {
    const std::string& path = config_.log_path;
    const std::string step = "Log folder " + path;
    if (!platform::FolderExists(path)) {
      report_.Fail(step, "does not exist", "create it, or correct \"LogPath\"");
    } else if (!EndsWithSeparator(path)) {
      report_.Fail(step, "has no final separator",
                   "add the separator at the end of \"LogPath\"");
    } else if (!platform::FolderWritable(path)) {
      report_.Fail(step, "can not be written",
                   "give the service's account the right to write in it");
    } else {
      report_.Pass(step, config_.log_file.empty()
                             ? "exists and can be written; a new log at "
                               "every start"
                             : "exists and can be written; every start "
                               "appends to " +
                                   config_.log_file);
    }
  }

  // RejectedPath is optional and adds no line when unset. Any warning from CheckRejectedFolder,
  // which also receives the spool path, fails the step.
  void Rejected() {
    if (config_.rejected_path.empty()) return;
    const morvane::RejectedFolder folder =
        CheckRejectedFolder(config_.rejected_path, config_.spool_path);
    const std::string step = "RejectedPath " + config_.rejected_path;
    if (!folder.warning.empty()) {
      report_.Fail(step, folder.warning,
                   "create the folder (outside the spool folder) or correct "
                   "\"RejectedPath\"");
    } else {
      report_.Pass(step, "exists and can be written");
    }
  }

  // The context is kept so that the handshake verifies against the same CA file. A load failure
  // sets ca_file_failed_, so Connect goes on without TLS and Handshake skips rather than quietly
  // using the system's CAs.
  void CaFile() {
    if (config_.ca_file.empty()) return;
    platform::TlsFailure failure;
    ca_context_ = platform::TlsContext::Create(config_.ca_file, &failure);
    const std::string step = "CAFile " + config_.ca_file;
    if (!ca_context_) {
      ca_file_failed_ = true;
      report_.Fail(step, failure.reason(),
                   "set CAFile to a readable PEM file of the CA certificates "
                   "that https posts trust");
      return;
    }
    report_.Pass(step, "can be read, " +
                           Plural(static_cast<std::size_t>(
                                      ca_context_->ca_file_certificates()),
                                  "certificate", "certificates"));
  }

  // Parsing fills target_, which Proxy and Connect rely on; it is only used when this returns
  // true. An empty parser message is shown as a missing port for the scheme.
  bool Url() {
    const std::string shown = UrlForDisplay(config_.script_url);
    if (config_.script_url.empty()) {
      report_.Fail("URL", "\"script\" is not set",
                   "set \"script\" to the receiver's URL");
      return false;
    }
    const PostResult parsed = ParseUploadUrl(config_.script_url, &target_);
    if (!parsed.ok()) {
      report_.Fail("URL " + shown,
                   parsed.message.empty() ? "no port for this scheme"
                                          : OneLine(parsed.message),
                   "correct \"script\": http://host[:port]/path or https://...");
      return false;
    }
    if (target_.host.empty()) {
      report_.Fail("URL " + shown,
                   "names no host, so posts go to port 80 of this computer",
                   "write the URL whole: http://host[:port]/path");
      return false;
    }
    report_.Pass("URL " + shown,
                 std::string(target_.tls ? "https" : "http") + " to " +
                     target_.UrlHost() + " port " +
                     std::to_string(target_.port) + ", target " +
                     target_.target);
    return true;
  }

  // Builds one description of the proxy settings. When both entries compare equal, the name
  // appears once. The password itself is never added, only whether it is stored protected. The
  // route is worked out whenever the URL is usable, even with no proxy, because Connect needs
  // route_.
  void Proxy(bool url_ok) {
    const ProxySettings& proxy = config_.proxy;
    std::string found;
    if (proxy.from_system) found = "the system's (WinHTTP) proxy: ";
    if (!proxy.http && !proxy.https) {
      found += proxy.from_system ? "none set (netsh winhttp show proxy)"
                                 : "none, posts go straight to the receiver";
    } else if (proxy.http == proxy.https) {
      found += proxy.http->Name();
    } else {
      found += "http " + (proxy.http ? proxy.http->Name() : "none") +
               ", https " + (proxy.https ? proxy.https->Name() : "none");
    }
    if (!proxy.user.empty()) {
      found += ", user " + proxy.user;
      if (!proxy.password.empty()) {
        found += proxy.password_protected ? ", password stored protected"
                                          : ", password stored in plain text";
      }
    }
    if (!proxy.no_proxy.empty()) {
      found += ", NoProxy";
      for (std::size_t i = 0; i < proxy.no_proxy.size(); ++i) {
        found += (i == 0 ? " " : ", ") + proxy.no_proxy[i];
      }
    }
    if (url_ok && (proxy.http || proxy.https)) {
      route_ = RouteFor(target_, proxy);
      found += route_.through_proxy() ? "; this URL goes through it"
                                      : "; this URL goes direct";
    } else if (url_ok) {
      route_ = RouteFor(target_, proxy);
    }
    // A password kept where others may read it is no secret.
    if (!proxy.password.empty() && !proxy.password_protected &&
        !key_.exposure().empty()) {
      report_.Fail("Proxy", found + "; " + key_.exposure(),
                   "let only the administrators read the configuration");
      return;
    }
    report_.Pass("Proxy", found);
  }

  // Picks the TLS context: the CAFile's if it loaded, otherwise the system's, made from an empty
  // path. After a CAFile failure tls stays null, and Handshake skips the step. The OpenTrace
  // records how far Open got, and each report step returns once the trace stopped there. Tunnel
  // runs only for tunnel routes and Handshake only for https.
  void Connect() {
    std::unique_ptr<platform::TlsContext> system_context;
    platform::TlsContext* tls = nullptr;
    if (target_.tls && !ca_file_failed_) {
      if (ca_context_) {
        tls = ca_context_.get();
      } else {
        platform::TlsFailure failure;
        system_context = platform::TlsContext::Create("", &failure);
        tls = system_context.get();
        if (!tls) no_tls_reason_ = failure.reason();
      }
    }
    platform::AbortLatch abort;
    OpenTrace trace;
    std::unique_ptr<Connection> connection;
    const int timeout_ms = TimeoutMs(config_.timeout_seconds);
    const PostResult opened =
        Connection::Open(target_, route_, config_.proxy.Authorization(), tls,
                         abort, timeout_ms, &connection, &trace);
    const std::string where = route_.through_proxy()
                                  ? "the proxy " + route_.proxy_name
                                  : target_.Authority();
    Lookup(trace, opened);
    if (trace.reached == OpenTrace::Step::kLookup) return;
    Attempts(trace, opened, where);
    if (trace.reached == OpenTrace::Step::kConnect) return;
    if (route_.kind == Route::Kind::kTunnel) Tunnel(trace, opened);
    if (trace.reached == OpenTrace::Step::kTunnel) return;
    if (target_.tls) Handshake(trace, opened);
    // The result of the shutdown is ignored; the report is already complete.
    if (connection && connection->session()) {
      // close_notify, as after a post.
      (void)connection->session()->Shutdown(timeout_ms);
    }
  }

  // When routed through a proxy, the lookup is of the proxy's host. On success, the addresses are
  // listed, separated by ", ", with the lookup time.
  void Lookup(const OpenTrace& trace, const PostResult& opened) {
    const std::string step =
        std::string("Lookup of ") +
        (route_.through_proxy() ? "the proxy's host " : "") + route_.host;
    if (trace.reached == OpenTrace::Step::kLookup) {
      report_.Fail(step, OneLine(opened.message),
                   SocketFix(opened.code, route_.host));
      return;
    }
    std::string found;
    for (const IpAddress& address : trace.addresses) {
      found += (found.empty() ? "" : ", ") + address.ToString();
    }
    report_.Pass(step, found + " (" + Millis(trace.lookup_took) + ")");
  }

  // Lists one entry per address tried, separated by "; ", with its time or its socket error. The
  // advice uses opened.code, the error Open returned, not each attempt's own.
  void Attempts(const OpenTrace& trace, const PostResult& opened,
                const std::string& where) {
    std::string found;
    for (const OpenTrace::Attempt& attempt : trace.attempts) {
      if (!found.empty()) found += "; ";
      found += attempt.address.ToUrlHost() + " port " +
               std::to_string(route_.port) + ": ";
      found += attempt.result.ok()
                   ? "made in " + Millis(attempt.took)
                   : OneLine(PostResult::SocketFor(attempt.result).message);
    }
    const std::string step = "Connection to " + where;
    if (trace.reached == OpenTrace::Step::kConnect) {
      report_.Fail(step, found, SocketFix(opened.code, where));
    } else {
      report_.Pass(step, found);
    }
  }

  // Passing means the trace got beyond the tunnel stage; the proxy's answer is shown. The default
  // advice assumes the proxy refused the tunnel. A failure of another kind means the proxy gave no
  // usable answer. A 407 answer gets credential advice, worded by whether ProxyUser is set.
  void Tunnel(const OpenTrace& trace, const PostResult& opened) {
    const std::string step = "Tunnel to " + route_.tunnel_to;
    if (trace.reached != OpenTrace::Step::kTunnel) {
      report_.Pass(step, "opened by the proxy: " + trace.tunnel_answer);
      return;
    }
    std::string fix = "ask the proxy's administrator to allow tunnels to " +
                      route_.tunnel_to +
                      ", or add the host to NoProxy where it can be "
                      "reached directly";
    if (opened.failure != PostFailure::kProxyRefused) {
      fix = "the proxy did not answer the request for a tunnel: check that " +
            route_.proxy_name + " is an http proxy";
    } else if (StatusCode(trace.tunnel_answer) == 407) {
      fix = config_.proxy.user.empty()
                ? "the proxy wants credentials: set ProxyUser and "
                  "ProxyPassword"
                : "the proxy refused the credentials: correct ProxyUser and "
                  "ProxyPassword";
    }
    report_.Fail(step, OneLine(opened.message), fix);
  }

  // Success needs the trace to have reached kDone. A failure in the transport, or one with no TLS
  // error recorded, gets socket advice. Otherwise the certificate, when known, and the
  // verification reason are shown with TlsFix's advice.
  void Handshake(const OpenTrace& trace, const PostResult& opened) {
    const std::string step = "TLS handshake with " + target_.Authority();
    if (ca_file_failed_) {
      report_.Skip(step, "not tried, as CAFile can not be used");
      return;
    }
    if (!no_tls_reason_.empty()) {
      report_.Fail(step, no_tls_reason_,
                   "this computer's TLS can not be used: check its setup");
      return;
    }
    const platform::TlsCertificate& cert = trace.certificate;
    std::string shown;
    if (cert.known()) {
      shown = "certificate " + cert.subject + ", issued by " + cert.issuer +
              ", valid until " + cert.not_after;
    }
    if (trace.reached == OpenTrace::Step::kDone) {
      report_.Pass(step, trace.negotiated.protocol + ", " +
                             trace.negotiated.cipher + "; " + shown +
                             "; verified for " + target_.UrlHost() +
                             (config_.ca_file.empty()
                                  ? " against the system's trusted CAs"
                                  : " against CAFile"));
      return;
    }
    const platform::TlsFailure& failure = trace.tls_failure;
    if (failure.in_transport() || failure.ok()) {
      report_.Fail(step, OneLine(opened.message),
                   SocketFix(opened.code, target_.Authority()));
      return;
    }
    report_.Fail(step,
                 (shown.empty() ? "" : shown + "; ") +
                     "not verified: " + failure.reason(),
                 TlsFix(failure, config_, target_));
  }

  const Configuration& config_;
  const platform::RegistryKey& key_;
  CheckReport& report_;
  // Set by CaFile; null when no CAFile is set or it could not be loaded.
  std::unique_ptr<platform::TlsContext> ca_context_;
  bool ca_file_failed_ = false;
  std::string no_tls_reason_;
  // Filled by Url; meaningful only after Url returned true.
  UploadUrl target_;
  // Set by Proxy whenever the URL is usable; read by Connect and its report steps.
  Route route_;
};

}  // namespace

// Each Pass or Fail counts as one check; only Fail counts as failed.
void CheckReport::Pass(std::string_view step, std::string_view found) {
  ++checked_;
  lines_.push_back("ok    " + std::string(step) + ": " + std::string(found));
}

void CheckReport::Fail(std::string_view step, std::string_view found,
                       std::string_view fix) {
  ++checked_;
  ++failed_;
  lines_.push_back("FAIL  " + std::string(step) + ": " + std::string(found) +
                   " -- fix: " + std::string(fix));
}

// A skipped step adds a line but counts as neither checked nor failed, so it cannot make the
// report fail.
void CheckReport::Skip(std::string_view step, std::string_view why) {
  lines_.push_back("--    " + std::string(step) + ": " + std::string(why));
}

// The summary line depends only on the counts. For example, 9 checks with 2 failures end with "2
// of 9 checks failed."
std::string CheckReport::Text() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  if (passed()) {
    text += "All " + std::to_string(checked_) + " checks passed.\n";
  } else {
    text += std::to_string(failed_) + " of " + std::to_string(checked_) +
            " checks failed.\n";
  }
  return text;
}

// A configuration that cannot be read ends the report after one failed line, and no other step
// runs. Otherwise the Checker runs against the configuration exactly as read here.
CheckReport RunChecks(const std::string& key_path) {
  CheckReport report;
  const platform::RegistryKey key = platform::OpenMachineKey(key_path);
  Configuration config;
  const Status read = ReadConfiguration(key, config);
  if (!read.ok()) {
    report.Fail("Configuration " + key.location(), read.message(),
                "correct that value; the service can not start with it");
    return report;
  }
  report.Pass("Configuration " + key.location(), "read as a start reads it");
  Checker(config, key, report).Run();
  return report;
}

int RunCheck(const std::string& key_path, platform::MessageBoxes& boxes,
             bool to_stdout) {
  const CheckReport report = RunChecks(key_path);
  const std::string text = report.Text();
  if (to_stdout) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  } else {
    // A box needs no final line end.
    boxes.Show("Morvane", std::string_view(text).substr(0, text.size() - 1),
               report.passed() ? platform::MessageBoxKind::kInformation
                               : platform::MessageBoxKind::kError);
  }
  return report.passed() ? 0 : 1;
}

}  // namespace morvane
