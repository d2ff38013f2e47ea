#include "upload/multipart_body.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "base/ascii.h"

namespace morvane {
namespace {

constexpr char kHyphens[] = "--------";
constexpr std::size_t kHyphenCount = 8;
constexpr std::size_t kDigitCount = 15;

void AppendTwo(std::string* out, int value) {
  out->push_back(static_cast<char>('0' + (value / 10) % 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

std::string BoundaryAt(const platform::LocalTime& t) {
  std::string boundary = kHyphens;
  AppendTwo(&boundary, t.month);
  AppendTwo(&boundary, t.day);
  AppendTwo(&boundary, t.year % 100);
  AppendTwo(&boundary, t.hour);
  AppendTwo(&boundary, t.minute);
  AppendTwo(&boundary, t.second);
  boundary.push_back(static_cast<char>('0' + (t.millisecond / 100) % 10));
  AppendTwo(&boundary, t.millisecond % 100);
  return boundary;
}

int DaysInMonth(int year, int month) {
  using namespace std::chrono;
  year_month_day_last last{
      std::chrono::year{year},
      month_day_last{std::chrono::month{static_cast<unsigned>(month)}}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// The same clock reading one millisecond later, carried through the
// calendar so that the boundary keeps the form of a real time.
platform::LocalTime NextMillisecond(platform::LocalTime t) {
  if (++t.millisecond < 1000) return t;
  t.millisecond = 0;
  if (++t.second < 60) return t;
  t.second = 0;
  if (++t.minute < 60) return t;
  t.minute = 0;
  if (++t.hour < 24) return t;
  t.hour = 0;
  if (t.month >= 1 && t.month <= 12 &&
      ++t.day <= DaysInMonth(t.year, t.month)) {
    return t;
  }
  t.day = 1;
  if (++t.month <= 12) return t;
  t.month = 1;
  ++t.year;
  return t;
}

// Every boundary-shaped text in `value`, so that a free one is found in one
// pass however many the value holds.
std::set<std::string> BoundariesIn(const std::string& value) {
  std::set<std::string> found;
  std::size_t pos = value.find(kHyphens);
  while (pos != std::string::npos) {
    std::size_t digits = pos + kHyphenCount;
    if (digits + kDigitCount <= value.size()) {
      bool all_digits = true;
      for (std::size_t i = 0; i < kDigitCount && all_digits; ++i) {
        all_digits = ascii::IsDigit(value[digits + i]);
      }
      if (all_digits)
        found.insert(value.substr(pos, kHyphenCount + kDigitCount));
    }
    pos = value.find(kHyphens, pos + 1);
  }
  return found;
}

// A name holding a double quote or a line end could close the quoted name
// and forge part headers; those bytes go out percent-encoded.
std::string EscapedName(const std::string& name) {
  std::string escaped;
  escaped.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '"':
        escaped += "%22";
        break;
      case '\r':
        escaped += "%0D";
        break;
      case '\n':
        escaped += "%0A";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace

MultipartBody::MultipartBody(platform::Clock& clock)
    : made_(clock.Now()), boundary_(BoundaryAt(made_)) {}

void MultipartBody::AddField(const std::string& name, std::string value) {
  value_ = std::move(value);
  if (value_.find(boundary_) != std::string::npos) {
    std::set<std::string> taken = BoundariesIn(value_);
    platform::LocalTime t = made_;
    do {
      t = NextMillisecond(t);
      boundary_ = BoundaryAt(t);
    } while (taken.count(boundary_) != 0);
  }
  SetHeadAndTail(name);
}

void MultipartBody::AddStreamedField(const std::string& name,
                                     std::string boundary,
                                     StreamedValue& value) {
  value_.clear();
  streamed_ = &value;
  boundary_ = std::move(boundary);
  SetHeadAndTail(name);
}

void MultipartBody::SetHeadAndTail(const std::string& name) {
  head_ = "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" +
          EscapedName(name) + "\"\r\n\r\n";
  tail_ = "\r\n\r\n--" + boundary_ + "--\r\n";
}

std::string MultipartBody::ContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::uint64_t MultipartBody::Size() const {
  const std::uint64_t value =
      streamed_ != nullptr ? streamed_->length() : value_.size();
  return static_cast<std::uint64_t>(head_.size()) + value + tail_.size();
}

namespace {

constexpr std::size_t kBoundarySize = kHyphenCount + kDigitCount;

std::uint64_t DigitsValue(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

}  // namespace

BoundaryScan::BoundaryScan(const MultipartBody& body, std::size_t first)
    : first_(body.Made()), held_(kWindow) {
  for (std::size_t i = 0; i < first; ++i) first_ = NextMillisecond(first_);
  readings_.reserve(kWindow);
  platform::LocalTime t = first_;
  for (std::uint32_t i = 0; i < kWindow; ++i) {
    readings_.emplace_back(
        DigitsValue(std::string_view(BoundaryAt(t)).substr(kHyphenCount)), i);
    t = NextMillisecond(t);
  }
  std::sort(readings_.begin(), readings_.end());
}

void BoundaryScan::ScanIn(std::string_view text, std::size_t starts_below) {
  // Only the last eight hyphens of a run can be followed by the digits, so
  // each run of eight or more is looked at once, at its end. Every such run
  // covers one position in eight, so only those are read first: text with
  // many single hyphens costs no search call per hyphen.
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t probe = kHyphenCount - 1;
  while (probe < size) {
    // Four probes with one branch: most text has no hyphen at any of them.
    if (probe + 3 * kHyphenCount < size &&
        ((data[probe] == '-') | (data[probe + kHyphenCount] == '-') |
         (data[probe + 2 * kHyphenCount] == '-') |
         (data[probe + 3 * kHyphenCount] == '-')) == 0) {
      probe += 4 * kHyphenCount;
      continue;
    }
    if (data[probe] != '-') {
      probe += kHyphenCount;
      continue;
    }
    std::size_t begin = probe;
    while (begin > 0 && data[begin - 1] == '-') --begin;
    std::size_t end = probe + 1;
    while (end < size && data[end] == '-') ++end;
    const std::size_t at = end - kHyphenCount;
    if (end - begin >= kHyphenCount && at < starts_below &&
        at + kBoundarySize <= size) {
      std::string_view digits = text.substr(end, kDigitCount);
      if (std::all_of(digits.begin(), digits.end(), ascii::IsDigit)) {
        const std::uint64_t value = DigitsValue(digits);
        auto found =
            std::lower_bound(readings_.begin(), readings_.end(),
                             std::pair<std::uint64_t, std::uint32_t>(value, 0));
        if (found != readings_.end() && found->first == value) {
          held_[found->second] = true;
        }
      }
    }
    // A further run begins after `end`, so it covers `end` + 8 or later.
    probe = end + kHyphenCount;
  }
}

void BoundaryScan::Feed(std::string_view piece) {
  constexpr std::size_t kCarry = kBoundarySize - 1;
  if (!carry_.empty()) {
    // Boundaries that begin in the carried bytes and end in this piece.
    std::string joined = carry_;
    joined.append(piece.substr(0, kCarry));
    ScanIn(joined, carry_.size());
  }
  ScanIn(piece, piece.size());
  if (piece.size() >= kCarry) {
    carry_.assign(piece.substr(piece.size() - kCarry));
  } else {
    carry_.append(piece);
    if (carry_.size() > kCarry) carry_.erase(0, carry_.size() - kCarry);
  }
}

std::string BoundaryScan::FreeBoundary() const {
  platform::LocalTime t = first_;
  for (std::size_t i = 0; i < kWindow; ++i) {
    if (!held_[i]) return BoundaryAt(t);
    t = NextMillisecond(t);
  }
  return std::string();
}

}  // namespace morvane
