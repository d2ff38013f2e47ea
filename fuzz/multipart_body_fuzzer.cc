// The multipart body of one upload: its boundary never occurs in the value,
// and the body, parsed the way RFC 2046 parses it, gives back one field with
// the escaped name and the value (followed by the CR LF that the body puts
// before its closing delimiter). Input: the clock reading, the name's length,
// the name, then the value, in which the byte 0x01 followed by a byte k
// stands for the boundary of the reading k milliseconds later, so that
// values which hold the boundaries the body would pick are common. A
// BoundaryScan over the value in pieces (as a streamed post sees it) must
// find the boundary that AddField picked from the whole value.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "upload/multipart_body.h"

namespace {

class FixedClock : public morvane::platform::Clock {
 public:
  explicit FixedClock(morvane::platform::LocalTime time) : time_(time) {}
  morvane::platform::LocalTime Now() override { return time_; }

 private:
  morvane::platform::LocalTime time_;
};

void Expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "multipart body: %s\n", what);
  std::abort();
}

// The same reading `ms` milliseconds later, carried up to the hour.
morvane::platform::LocalTime Later(morvane::platform::LocalTime t, int ms) {
  t.millisecond += ms;
  t.second += t.millisecond / 1000;
  t.millisecond %= 1000;
  t.minute += t.second / 60;
  t.second %= 60;
  t.hour += t.minute / 60;
  t.minute %= 60;
  t.hour %= 24;
  return t;
}

std::string BoundaryAt(const morvane::platform::LocalTime& t) {
  FixedClock clock(t);
  return morvane::MultipartBody(clock).Boundary();
}

std::string Escaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  constexpr std::size_t kHead = 10;
  if (size < kHead) return 0;
  morvane::platform::LocalTime t;
  t.year = 1601 + (data[2] | data[3] << 8) % 8399;
  t.month = 1 + data[0] % 12;
  using namespace std::chrono;
  const unsigned days = static_cast<unsigned>(year_month_day_last{
      year{t.year}, month_day_last{month{static_cast<unsigned>(
                        t.month)}}}.day());
  t.day = 1 + static_cast<int>(data[1] % days);
  t.hour = data[4] % 24;
  t.minute = data[5] % 60;
  t.second = data[6] % 60;
  t.millisecond = (data[7] << 8 | data[8]) % 1000;

  std::string_view rest(reinterpret_cast<const char*>(data) + kHead,
                        size - kHead);
  const std::string_view name = rest.substr(0, data[9]);
  rest.remove_prefix(name.size());
  std::string value;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\x01' && i + 1 < rest.size()) {
      value += BoundaryAt(Later(t, static_cast<unsigned char>(rest[++i])));
    } else {
      value.push_back(rest[i]);
    }
  }

  FixedClock clock(t);
  morvane::MultipartBody body(clock);
  body.AddField(std::string(name), value);
  const std::string& b = body.Boundary();
  const std::string whole = body.Head() + body.Value() + body.Tail();

  Expect(b.size() == 23 && b.compare(0, 8, "--------") == 0 &&
             b.find_first_not_of("0123456789", 8) == std::string::npos,
         "boundary not of the form of eight hyphens and fifteen digits");
  Expect(body.ContentType() == "multipart/form-data; boundary=" + b,
         "content type");
  Expect(body.Size() == whole.size(), "size");
  Expect(body.Value() == value, "value changed");
  Expect(value.find(b) == std::string::npos, "boundary occurs in the value");

  const std::size_t piece = 1 + data[7] % 40;
  std::string scanned;
  for (std::size_t first = 0;
       scanned.empty() && first < 64 * morvane::BoundaryScan::kWindow;
       first += morvane::BoundaryScan::kWindow) {
    morvane::MultipartBody fresh(clock);
    morvane::BoundaryScan scan(fresh, first);
    for (std::size_t at = 0; at < value.size(); at += piece) {
      scan.Feed(std::string_view(value).substr(at, piece));
    }
    scanned = scan.FreeBoundary();
  }
  Expect(scanned == b, "the scan in pieces found another boundary");

  // RFC 2046: the body opens with the dash boundary; the part's headers end
  // at the first empty line; its content ends where CR LF and the dash
  // boundary first occur; "--" then closes the body.
  const std::string dash = "--" + b;
  Expect(whole.compare(0, dash.size() + 2, dash + "\r\n") == 0,
         "no opening delimiter");
  const std::size_t headers_begin = dash.size() + 2;
  const std::size_t headers_end = whole.find("\r\n\r\n", headers_begin);
  Expect(headers_end != std::string::npos, "no end of the part's headers");
  Expect(whole.substr(headers_begin, headers_end - headers_begin) ==
             "Content-Disposition: form-data; name=\"" + Escaped(name) + "\"",
         "part headers");
  const std::size_t content_begin = headers_end + 4;
  const std::size_t content_end = whole.find("\r\n" + dash, content_begin);
  Expect(content_end != std::string::npos, "no closing delimiter");
  Expect(whole.substr(content_begin, content_end - content_begin) ==
             value + "\r\n",
         "the part's content is not the value and CR LF");
  Expect(whole.substr(content_end + 2 + dash.size()) == "--\r\n",
         "the body does not end with the close delimiter");
  return 0;
}
