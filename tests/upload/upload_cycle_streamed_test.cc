// Files too large to hold go out streamed in two passes: the receiver gets
// the very bytes a whole read would have sent, whatever the text holds and
// however large the file is.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/scripted_server.h"
#include "support/upload_cycle_fixture.h"
#include "upload/spool_text.h"
#include "upload/upload_cycle.h"

namespace morvane {
namespace {

using namespace std::string_view_literals;
using testing::ScriptedReply;
using testing::ScriptedServer;

// Control bytes by name, so that a failure shows which bytes differ.
std::string Visible(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "<LF>";
    } else if (c == '\r') {
      out += "<CR>";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "<" + std::to_string(c) + ">";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class UploadCycleStreamedTest : public testing::UploadCycleFixture {
 protected:
  // Posts `file` as f.txt through `cycle` and returns the whole request.
  std::string Posted(UploadCycle& cycle, const std::string& file) {
    Drop("f.txt", file);
    const std::size_t before = server_.Accepted();
    Configuration settings = settings_;
    settings.script_url = server_.Url("/in");
    testing::RunCycleWith(cycle, settings);
    EXPECT_EQ(server_.Accepted(), before + 1) << Visible(file);
    EXPECT_FALSE(InSpool("f.txt")) << Visible(file);
    if (server_.Accepted() == before) return "<nothing>";
    return server_.Connections().back().received;
  }

  ScriptedServer server_{{ScriptedReply{testing::kOkReply}}};
};

TEST_F(UploadCycleStreamedTest, StreamedRequestEqualsTheWholeReadOne) {
  UploadCycle whole(log_, client_, clock_);
  UploadCycle streamed(log_, client_, clock_);
  streamed.SetLargestHeldFile(0);
  std::string x127(127, 'x');
  std::string x128(128, 'x');
  std::string long_line(1536 * 1024, 'L');  // longer than one read
  long_line[700 * 1024] = '\r';
  static const std::string_view kTable[] = {
      ""sv,
      "a"sv,
      "a\n"sv,
      "a\r\nb"sv,
      "a\n\n"sv,
      "\r\n"sv,
      "a\rb\n"sv,
      "a\r\r\nb"sv,
      "a\r"sv,
      "\x1a"sv,
      "a\n\x1a"
      "b\n"sv,
      "a\x1a"sv,
      "a\x1a"
      "b\nc\n"sv,
      "a\x1a"
      "b\x1a"
      "c\nd\n"sv,
      "a\0b\n"sv,
      "a\tb\r\n"sv,
      "line1\nline2\n"sv,  // the file's bytes are the text
      // The body's first boundary occurs in the text: a later one is taken.
      "x --------030724090502000 y\n"sv,
  };
  std::vector<std::string> cases(std::begin(kTable), std::end(kTable));
  cases.push_back(x127 + "\x1ayz\nnext\n");  // 0x1A inside the first block
  cases.push_back(x128 + "\x1ayz\nnext\n");  // 0x1A begins the second block
  cases.push_back(long_line + "\r\n" + long_line);
  cases.push_back(long_line + "\n");
  for (const std::string& file : cases) {
    const std::string expected = Posted(whole, file);
    const std::string got = Posted(streamed, file);
    EXPECT_EQ(got.size(), expected.size()) << "file: " << Visible(file);
    if (got != expected) {
      ADD_FAILURE() << "file: " << Visible(file.substr(0, 200))
                    << "\nwhole:    " << Visible(expected.substr(0, 600))
                    << "\nstreamed: " << Visible(got.substr(0, 600));
    }
  }
}

TEST_F(UploadCycleStreamedTest, FileLargerThanTheWorkingBufferArrivesExactly) {
  // Past the size that is read whole; one file whose text is its bytes
  // (sent straight from the file where the system can), one whose CR LF
  // line ends and a 0x1A inside a line are converted on the way.
  UploadCycle cycle(log_, client_, clock_);
  static const struct {
    const char* what;
    const char* line_end;
    bool sub_in_a_line;
  } cases[] = {
      {"LF lines", "\n", false},
      {"CR LF lines and a 0x1A", "\r\n", true},
  };
  for (const auto& c : cases) {
    std::string file;
    std::string text;
    for (int i = 0; file.size() < kLargestHeldFile + (1u << 20); ++i) {
      std::string line = "record " + std::to_string(i) + " " +
                         std::string(static_cast<std::size_t>(i % 113), '.');
      if (c.sub_in_a_line && i == 50000) {
        file += line + "\x1a" + "skipped" + c.line_end;
      } else {
        file += line + c.line_end;
      }
      text += line + "\n";
    }
    const std::string request = Posted(cycle, file);
    const std::size_t body_at = request.find("\r\n\r\n") + 4;
    const std::string head = request.substr(0, body_at);
    const std::string boundary = "--------030724090502000";
    const std::string body =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"f.txt\"\r\n\r\n" + text +
        "\r\n\r\n--" + boundary + "--\r\n";
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n"),
              std::string::npos)
        << c.what << ": " << head;
    EXPECT_EQ(request.size() - body_at, body.size()) << c.what;
    EXPECT_TRUE(request.compare(body_at, std::string::npos, body) == 0)
        << c.what;
  }
  EXPECT_EQ(dir_.ReadFile("svc.txt"),
            "07.03.2024 09:05:02 f.txt\n07.03.2024 09:05:02 f.txt\n");
}

TEST_F(UploadCycleStreamedTest, FirstPassOfAHugeFileEndsAtAStop) {
  // A stop must not wait for a pass over a file of any size: the pass asks
  // between its pieces and ends as a stop ends a post.
  Drop("f.txt", std::string(3u << 20, 'x') + "\n");
  SpoolReader reader;
  ASSERT_TRUE(reader.Open(Spool() + "f.txt").ok());
  MultipartBody body(clock_);
  SpoolText text(reader);
  int asked = 0;
  const SpoolText::Measured stopped =
      text.Measure(body, [&] { return ++asked == 2; });
  EXPECT_TRUE(stopped.stopped) << "the pass went on after the stop";
  EXPECT_EQ(asked, 2);
  // Without a stop the same pass measures the whole text.
  SpoolReader again;
  ASSERT_TRUE(again.Open(Spool() + "f.txt").ok());
  SpoolText whole(again);
  EXPECT_TRUE(whole.Measure(body, [] { return false; }).ok());
  EXPECT_EQ(whole.length(), (3u << 20) + 1);
}

}  // namespace
}  // namespace morvane
