// The HTTP client's cookie store: takes Set-cookie values from answers and
// makes the Cookie header of later requests. In memory only, lost with the
// process. Not thread-safe; the posting thread alone uses it.
#ifndef MORVANE_UPLOAD_COOKIE_STORE_H_
#define MORVANE_UPLOAD_COOKIE_STORE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class CookieStore {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Now = std::function<TimePoint()>;

  // `now` tells the time that expiry is measured against (a seam for tests).
  explicit CookieStore(Now now = [] {
    return std::chrono::system_clock::now();
  });

  // A receiver must not make the store, and with it every request's Cookie
  // header, grow without end: a cookie is at most this long (its whole
  // Set-cookie value), and a domain and the store hold at most so many,
  // the oldest going first.
  static constexpr std::size_t kLongestCookie = 4096;
  static constexpr std::size_t kMostPerDomain = 50;
  static constexpr std::size_t kMostInAll = 3000;

  // Takes one Set-cookie or Set-cookie2 header value from an answer to a
  // request for `host`. A cookie whose domain doesn't fit the host, or that
  // is longer than kLongestCookie, is ignored; one of the same name and
  // domain is replaced.
  void Take(const std::string& header_value, const std::string& host);

  // Drops expired cookies, then gives the Cookie header's value for a
  // request to `host` with `target`; empty when no cookie is due. Cookies
  // marked secure are due only over a TLS connection.
  std::string HeaderFor(const std::string& host, const std::string& target,
                        bool over_tls = false);

  std::size_t Size() const { return cookies_.size(); }

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool secure = false;
    std::optional<TimePoint> expires;
  };

  // Keeps `cookie` in place of one of the same name and domain, as the
  // newest, and drops the oldest beyond the limits.
  void Keep(Cookie cookie);

  Now now_;
  std::vector<Cookie> cookies_;
};

// Seconds since the epoch for an HTTP date in any of the usual forms
// ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994"); nothing for a text that is no such date.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(
    const std::string& text);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_COOKIE_STORE_H_
