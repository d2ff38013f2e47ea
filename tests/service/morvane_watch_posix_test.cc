// The start with "Watch" set on Linux when the spool folder is there but
// can't be watched: as root every folder may be read, so here the watch
// finds no descriptor left for it.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "service/morvane.h"
#include "support/recording_event_log.h"
#include "support/scratch_key.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Starts a service of its own with the key at `key_path`, with one
// descriptor left when `one_left`, stops it and returns its events.
std::vector<testing::EventEntry> StartAndStop(const std::string& key_path,
                                              bool one_left) {
  platform::MainLoop loop;
  MorvaneService service(loop);
  service.SetConfigurationKey(key_path);
  testing::RecordingEventLog events;
  service.Bind(/*manager=*/nullptr, &events);
  rlimit old{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (one_left) {
    // New descriptors take the lowest free number, and none may reach the
    // limit: the configuration read and then the log take that one in
    // turn, and the watch finds none.
    const int lowest = dup(0);
    EXPECT_GE(lowest, 0);
    close(lowest);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  }
  bool started = true;
  const Status start = service.OnStart(started);
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(start.ok()) << start.message();
  EXPECT_TRUE(service.log().IsOpen());
  bool stopped = false;
  EXPECT_TRUE(service.OnStop(stopped).ok());
  service.Bind(nullptr, nullptr);
  return events.Entries();
}

TEST(MorvaneWatchPosixTest, AFolderThatCantBeWatchedIsOneWarningAndTheStartGoesOn) {
  testing::TempDir dir;
  fs::create_directory(dir.path() + "spool");
  fs::create_directory(dir.path() + "logs");
  testing::ScratchKey key;
  key.SetText("path", dir.path() + "spool/");
  key.SetText("script", "http://127.0.0.1:9/");
  key.SetText("timer", "30");
  key.SetText("LogPath", dir.path() + "logs/");
  key.SetText("LogFile", "activity.log");
  key.SetText("Watch", "1");
  // A first run with descriptors to spare: it watches, and the run time
  // has done what it does once (the sanitizers' type checks need a
  // descriptor of their own the first time).
  EXPECT_EQ(StartAndStop(key.path(), /*one_left=*/false),
            std::vector<testing::EventEntry>{});
  EXPECT_EQ(StartAndStop(key.path(), /*one_left=*/true),
            (std::vector<testing::EventEntry>{
                {"Morvane",
                 "Spool folder " + dir.path() +
                     "spool/ can not be watched: The system cannot open the "
                     "file",
                 platform::EventType::kWarning}}));
}

}  // namespace
}  // namespace morvane
