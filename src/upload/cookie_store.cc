#include "upload/cookie_store.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/ip_address.h"

namespace morvane {
namespace {

bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), ascii::IsDigit);
}

// A host that is an address, dotted IPv4 or IPv6 (written without
// brackets): its cookies are its own alone.
bool IsAddress(const std::string& host) {
  return ParseIpLiteral(host).has_value();
}

bool IsIpv6(const std::string& host) {
  const std::optional<IpAddress> literal = ParseIpLiteral(host);
  return literal && literal->is_ipv6();
}

// The directory part of a target's path: up to and including its last "/",
// the query left out.
std::string DirectoryOf(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Seconds since the epoch as a time point of the clock, held at the ends of
// its range (about 1678 to 2262 with nanosecond ticks): a cookie dated 9999
// never expires and one dated 1601 has expired long ago.
std::chrono::system_clock::time_point ClampedTimePoint(
    std::chrono::sys_seconds time) {
  using std::chrono::seconds;
  using TimePoint = std::chrono::system_clock::time_point;
  constexpr seconds kLatest =
      std::chrono::floor<seconds>(TimePoint::max().time_since_epoch());
  constexpr seconds kEarliest =
      std::chrono::ceil<seconds>(TimePoint::min().time_since_epoch());
  if (time.time_since_epoch() > kLatest) return TimePoint::max();
  if (time.time_since_epoch() < kEarliest) return TimePoint::min();
  return TimePoint(time);
}

int MonthFromName(const std::string& token) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr",
                                        "may", "jun", "jul", "aug",
                                        "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return 0;
  std::string prefix = ascii::LowerCopy(token.substr(0, 3));
  for (int i = 0; i < 12; ++i) {
    if (prefix == kMonths[i]) return i + 1;
  }
  return 0;
}

// The parts of a Set-cookie value between its semicolons.
std::vector<std::string_view> SplitAtSemicolons(std::string_view value) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t semicolon = value.find(';', start);
    parts.push_back(value.substr(start, semicolon - start));
    if (semicolon == std::string::npos) return parts;
    start = semicolon + 1;
  }
}

// A max-age's seconds, or nothing for a value that is no number.
std::optional<std::int64_t> ParseMaxAge(const std::string& value) {
  const bool negative = !value.empty() && value[0] == '-';
  const std::string digits = value.substr(negative ? 1 : 0);
  if (!IsDigits(digits)) return std::nullopt;
  // Twelve digits already reach beyond the clock's range.
  const std::int64_t seconds =
      digits.size() <= 12 ? std::stoll(digits) : 999999999999;
  return negative ? -seconds : seconds;
}

// Whether a cookie for `domain` may be kept from an answer of `host`: the
// host itself, or a ".suffix" of a host name (never of an address).
bool DomainFits(const std::string& domain, const std::string& host) {
  if (domain == host) return true;
  if (domain[0] != '.' || IsAddress(host)) return false;
  const std::size_t dot = host.find('.');
  return dot != std::string::npos &&
         host.compare(dot, std::string::npos, domain) == 0;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(
    const std::string& text) {
  std::vector<std::string> tokens;
  std::string token;
  for (char c : text + " ") {
    if (c == ' ' || c == ',' || c == '-' || c == '\t') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  int day = 0, month = 0, year = -1, hour = -1, minute = -1, second = -1;
  for (const std::string& t : tokens) {
    if (t.find(':') != std::string::npos) {
      if (t.size() != 8 || t[2] != ':' || t[5] != ':' ||
          !IsDigits(t.substr(0, 2)) || !IsDigits(t.substr(3, 2)) ||
          !IsDigits(t.substr(6, 2))) {
        return std::nullopt;
      }
      hour = std::stoi(t.substr(0, 2));
      minute = std::stoi(t.substr(3, 2));
      second = std::stoi(t.substr(6, 2));
    } else if (IsDigits(t)) {
      if (t.size() <= 2 && day == 0) {
        day = std::stoi(t);
      } else if (t.size() == 2 || t.size() == 4) {
        year = std::stoi(t);
        if (t.size() == 2) year += year < 70 ? 2000 : 1900;
      } else {
        return std::nullopt;
      }
    } else if (month == 0 && MonthFromName(t) != 0) {
      // No week day name starts like a month name.
      month = MonthFromName(t);
    }
  }
  if (day < 1 || day > 31 || month == 0 || year < 0 || hour < 0 || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day date{std::chrono::year{year},
                      std::chrono::month{static_cast<unsigned>(month)},
                      std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return ClampedTimePoint(sys_days{date} + hours{hour} + minutes{minute} +
                          seconds{second});
}

CookieStore::CookieStore(Now now) : now_(std::move(now)) {}

void CookieStore::Take(const std::string& header_value,
                       const std::string& host) {
  if (header_value.size() > kLongestCookie) return;
  const std::vector<std::string_view> parts = SplitAtSemicolons(header_value);
  Cookie cookie;
  std::size_t equals = parts[0].find('=');
  cookie.name = ascii::Trim(parts[0].substr(0, equals));
  if (equals != std::string::npos) {
    cookie.value = ascii::Trim(parts[0].substr(equals + 1));
  }
  if (cookie.name.empty()) return;

  std::optional<TimePoint> expires;
  std::optional<std::int64_t> max_age;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::size_t eq = parts[i].find('=');
    std::string name = ascii::LowerCopy(ascii::Trim(parts[i].substr(0, eq)));
    std::string value(eq == std::string::npos
                          ? std::string_view()
                          : ascii::Trim(parts[i].substr(eq + 1)));
    if (name == "path") {
      cookie.path = value;
    } else if (name == "domain") {
      cookie.domain = value;
    } else if (name == "expires") {
      expires = ParseHttpDate(value);
    } else if (name == "max-age") {
      if (std::optional<std::int64_t> seconds = ParseMaxAge(value)) {
        max_age = seconds;
      }
    } else if (name == "secure") {
      cookie.secure = true;
    }
  }
  if (expires) {
    cookie.expires = expires;
  } else if (max_age) {
    // In whole seconds, which hold any max-age from any time of the clock.
    cookie.expires =
        ClampedTimePoint(std::chrono::floor<std::chrono::seconds>(now_()) +
                         std::chrono::seconds(*max_age));
  }
  if (cookie.domain.empty()) cookie.domain = host;
  if (!DomainFits(cookie.domain, host)) return;
  Keep(std::move(cookie));
}

void CookieStore::Keep(Cookie cookie) {
  std::erase_if(cookies_, [&](const Cookie& old) {
    return old.name == cookie.name && old.domain == cookie.domain;
  });
  // The store is oldest first.
  const auto same_domain = [&](const Cookie& old) {
    return old.domain == cookie.domain;
  };
  if (static_cast<std::size_t>(std::count_if(
          cookies_.begin(), cookies_.end(), same_domain)) >= kMostPerDomain) {
    cookies_.erase(std::find_if(cookies_.begin(), cookies_.end(), same_domain));
  }
  if (cookies_.size() >= kMostInAll) cookies_.erase(cookies_.begin());
  cookies_.push_back(std::move(cookie));
}

std::string CookieStore::HeaderFor(const std::string& host,
                                   const std::string& target, bool over_tls) {
  TimePoint now = now_();
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                [&](const Cookie& c) {
                                  return c.expires && *c.expires <= now;
                                }),
                 cookies_.end());
  std::string lower_host = ascii::LowerCopy(host);
  std::string directory = DirectoryOf(target);
  // An IPv6 host gets its own cookies only: "::1" occurs within "fe80::1".
  const bool exact = IsIpv6(host);
  std::vector<const Cookie*> due;
  for (const Cookie& c : cookies_) {
    const std::string lower_domain = ascii::LowerCopy(c.domain);
    if (c.domain.empty() || (exact ? lower_domain != lower_host
                                   : lower_host.find(lower_domain) ==
                                         std::string::npos)) {
      continue;
    }
    if (c.path.empty() || directory.compare(0, c.path.size(), c.path) != 0) {
      continue;
    }
    if ((c.secure && !over_tls) || c.value.empty()) continue;
    due.push_back(&c);
  }
  // Longer, more specific paths sort later, so they come first.
  std::stable_sort(
      due.begin(), due.end(),
      [](const Cookie* a, const Cookie* b) { return a->path > b->path; });
  std::string header;
  for (const Cookie* c : due) {
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
  }
  return header;
}

}  // namespace morvane
