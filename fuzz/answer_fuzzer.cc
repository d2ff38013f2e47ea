// The answer of a receiver as the posting thread reads it: status line and
// header blocks (100 answers repeat), Set-cookie values into the cookie
// store, then the body dropped by its framing. The first byte sets how many
// bytes each receive yields, so every line end and chunk edge meets the
// buffer's edge somewhere.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "base/error_code.h"
#include "base/exception.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "upload/cookie_store.h"
#include "upload/http_answer.h"

namespace {

// A connection whose peer sends `bytes` in pieces and then closes, or
// resets it.
class ScriptedSource final : public morvane::platform::ByteStream {
 public:
  ScriptedSource(std::string_view bytes, std::size_t piece, bool reset)
      : bytes_(bytes), piece_(piece), reset_(reset) {}

  // The reader only reads.
  morvane::ErrorCode Send(std::span<const std::string_view>, int) override {
    return morvane::kOk;
  }

  morvane::Result<morvane::platform::Received> Receive(std::span<char> buffer,
                                                       int) override {
    morvane::platform::Received received;
    if (bytes_.empty()) {
      if (reset_) {
        return morvane::ErrorCode(morvane::platform::kWsaConnectionReset);
      }
      received.kind = morvane::platform::Received::Kind::kClosed;
      return received;
    }
    std::size_t size = std::min({buffer.size(), piece_, bytes_.size()});
    std::memcpy(buffer.data(), bytes_.data(), size);
    bytes_.remove_prefix(size);
    received.kind = morvane::platform::Received::Kind::kData;
    received.size = size;
    return received;
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  bool reset_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  // Low seven bits: bytes per receive (0: as many as fit); top bit: the
  // peer resets instead of closing.
  std::size_t piece = data[0] & 0x7f;
  if (piece == 0) piece = static_cast<std::size_t>(-1);
  ScriptedSource source(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
      piece, (data[0] & 0x80) != 0);

  using std::chrono::system_clock;
  system_clock::time_point now{std::chrono::seconds(1735823045)};
  morvane::CookieStore cookies([&now] { return now; });
  morvane::AnswerReader reader(source);
  // Every failure of a post is a result; anything that escapes counts as a
  // crash.
  morvane::AnswerHead head;
  bool read = true;
  do {
    read = morvane::ReadAnswerHead(reader, &head).ok();
    if (!read) break;
    for (const char* name : {"Set-cookie", "Set-cookie2"}) {
      for (const std::string& value : head.FindAll(name)) {
        cookies.Take(value, "www.example.com");
        cookies.Take(value, "10.1.2.3");
      }
    }
    if (head.status_line.size() > morvane::kMaxLineLength) std::abort();
  } while (head.code == 100);
  if (read) static_cast<void>(morvane::DropAnswerBody(reader, head));
  for (int step = 0; step < 2; ++step) {
    cookies.HeaderFor("www.example.com", "/in/sub/recv.php?id=7");
    cookies.HeaderFor("10.1.2.3", "/");
    now = system_clock::time_point::max();
  }
  return 0;
}
