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
  platform::MainLoop loop;
  MorvaneService service(loop);
  service.SetConfigurationKey(key.path());
  testing::RecordingEventLog events;
  service.Bind(/*manager=*/nullptr, &events);

  // One descriptor left: the configuration read and then the log take it in
  // turn, and the watch finds none.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  bool started = true;
  const Status start = service.OnStart(started);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);

  EXPECT_TRUE(start.ok()) << start.message();
  EXPECT_TRUE(service.log().IsOpen());
  EXPECT_EQ(events.Entries(),
            (std::vector<testing::EventEntry>{
                {"Morvane",
                 "Spool folder " + dir.path() +
                     "spool/ can not be watched: The system cannot open the "
                     "file",
                 platform::EventType::kWarning}}));
  bool stopped = false;
  EXPECT_TRUE(service.OnStop(stopped).ok());
  service.Bind(nullptr, nullptr);
}

}  // namespace
}  // namespace morvane
