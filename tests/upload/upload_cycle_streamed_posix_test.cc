// A streamed file that changes while it is posted: Linux lets a producer
// write to a file the service has open (Windows refuses it that sharing),
// so only here can the text change between the two passes. The post must
// end before the receiver has a complete request, and the file must stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "support/fixed_clock.h"
#include "support/tcp_listener.h"
#include "support/temp_dir.h"
#include "support/upload_cycle_fixture.h"
#include "upload/upload_cycle.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::At;

enum class Change { kAppend, kTruncate };

TEST(UploadCycleStreamedPosixTest, FileChangedWhileSentIsKeptAndNoRequestEnds) {
  static const struct {
    const char* what;
    const char* line_end;  // LF: sent straight from the file; CR LF: read
    Change change;
  } cases[] = {
      {"LF, appended to", "\n", Change::kAppend},
      {"LF, cut short", "\n", Change::kTruncate},
      {"CR LF, appended to", "\r\n", Change::kAppend},
      {"CR LF, cut short", "\r\n", Change::kTruncate},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::create_directory(dir.path() + "spool");
    testing::FixedClock clock{At(2024, 3, 7, 9, 5, 2)};
    ActivityLog log{clock};
    log.Open(dir.path(), "svc.txt");
    HttpClient client;
    UploadCycle cycle(log, client, clock);

    // Far more than the socket buffers hold, so the post is still sending
    // when the receiver, before it reads a byte, changes the file.
    std::string file;
    while (file.size() < (24u << 20)) {
      file += "a line of a large spool file" + std::string(c.line_end);
    }
    const std::string name = dir.path() + "spool/big.txt";
    dir.WriteFile("spool/big.txt", file);

    platform::AbortLatch stop;
    Result<testing::TcpListener> listener =
        testing::TcpListener::Listen(0, stop);
    ASSERT_TRUE(listener.ok());
    std::string received;
    std::thread receiver([&] {
      Result<platform::TcpSocket> socket = listener->Accept();
      if (!socket.ok()) return;
      if (c.change == Change::kAppend) {
        std::ofstream(name, std::ios::binary | std::ios::app) << "late line\n";
      } else {
        fs::resize_file(name, file.size() / 2);
      }
      char buffer[65536];
      for (;;) {
        Result<platform::Received> got = socket->Receive(buffer, 10000);
        if (!got.ok() || got->kind != platform::Received::Kind::kData) break;
        received.append(buffer, got->size);
      }
    });
    Configuration settings;
    settings.spool_path = dir.path() + "spool/";
    settings.script_url =
        "http://127.0.0.1:" + std::to_string(listener->Port()) + "/in";
    testing::RunCycleWith(cycle, settings);
    receiver.join();

    // Fewer bytes than the request's head and its Content-Length announce.
    const std::size_t body_at = received.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos) << c.what;
    const std::size_t length_at = received.find("Content-Length: ");
    ASSERT_LT(length_at, body_at) << c.what;
    const std::size_t announced =
        std::stoul(received.substr(length_at + 16, 20));
    EXPECT_LT(received.size() - (body_at + 4), announced) << c.what;
    EXPECT_EQ(received.find("--\r\n", received.size() - 4), std::string::npos)
        << c.what << ": the body's closing delimiter arrived";

    // Kept, changed as the producer left it, and logged as not sent.
    ASSERT_TRUE(dir.Exists("spool/big.txt")) << c.what;
    EXPECT_NE(dir.ReadFile("spool/big.txt"), file) << c.what;
    const std::string text = dir.ReadFile("svc.txt");
    EXPECT_NE(text.find("big.txt, file not sent and kept"), std::string::npos)
        << c.what << ": " << text;
    EXPECT_NE(text.find("can not add post data for file big.txt\n"
                        "File changed while it was being sent"),
              std::string::npos)
        << c.what << ": " << text;
  }
}

}  // namespace
}  // namespace morvane
