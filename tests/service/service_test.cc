// The service framework over the recording service manager: the order and
// fields of the status reports, the thread each step runs on, the control
// codes and the event-log entries of every failure.
#include "service/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "platform/system_error.h"
#include "support/recording_event_log.h"
#include "support/recording_service_manager.h"

namespace morvane {
namespace {

using namespace platform;  // service states and control codes
using testing::EventEntry;
using testing::RecordingEventLog;
using testing::RecordingServiceManager;
using Sequence = std::vector<std::string>;

// A service with handlers that record the thread they ran on; its control
// callback reaches it through a process-wide pointer, as the real one does.
class ProbeService : public Service {
 public:
  // Publishes itself through current so the static handler can reach it. A second live instance
  // would take over the pointer, and the destructor clears it.
  ProbeService() : Service("Probe") { current = this; }
  ~ProbeService() override { current = nullptr; }

  // Scripted handlers; unset ones record the thread they ran on.
  std::function<Status(bool&)> start, stop, pause, resume;
  std::function<Status()> shutdown;

  // The default leaves started untouched and records the calling thread, which
  // EachStepRunsOnItsThread treats as the service thread.
  Status OnStart(bool& started) override {
    if (start) return start(started);
    start_thread = std::this_thread::get_id();
    return {};
  }
  // The default counts calls, which lets tests show that shutdown never reaches OnStop and that
  // queued codes do not run a second stop.
  Status OnStop(bool& stopped) override {
    if (stop) return stop(stopped);
    stop_thread = std::this_thread::get_id();
    ++stop_calls;
    return {};
  }
  // Pause, continue and shutdown succeed with an empty Status unless a test scripts them.
  Status OnPause(bool& paused) override {
    return pause ? pause(paused) : Status();
  }
  Status OnContinue(bool& continued) override {
    return resume ? resume(continued) : Status();
  }
  Status OnShutdown() override { return shutdown ? shutdown() : Status(); }

  // A plain function pointer carries no object, which is why the handler finds the service through
  // the static current pointer.
  ControlHandler GetControlHandler() override { return &ProbeHandler; }

  // Records the thread it runs on and passes the code to Controller. It counts the code only after
  // Controller returns, so a driver spinning on codes_handed knows the code has been handed over.
  static void ProbeHandler(std::uint32_t code) {
    if (ProbeService* service = current.load()) {
      service->handler_thread = std::this_thread::get_id();
      service->Controller(code);
      ++service->codes_handed;
    }
  }

  // Atomic because the handler reads it on another thread while tests build and destroy services.
  static inline std::atomic<ProbeService*> current{nullptr};
  // A default-constructed id means the step never ran, as the failed-registration and dispatcher
  // tests check for start_thread.
  std::thread::id start_thread, stop_thread, handler_thread;
  std::atomic<int> stop_calls{0};
  // Polled by the driver thread while the handler increments it.
  std::atomic<int> codes_handed{0};
};

// One process's worth of framework: service mode runs on the test thread
// while a driver thread plays the service manager's user.
struct Harness {
  // Member order matters: application is built from loop and events, which are declared above it.
  // CreateService runs in the body, after service has been built.
  Harness() { application.CreateService(service); }

  // Service mode runs on the calling thread while the driver acts on its own thread. The driver is
  // joined only after Run returns, and the run's code is returned.
  std::uint32_t Run(const std::function<void()>& driver) {
    std::thread driver_thread(driver);
    const std::uint32_t result = application.Run(manager).code();
    driver_thread.join();
    return result;
  }

  // Waits for RUNNING, then sends `codes` one after another.
  std::uint32_t RunAndSend(const std::vector<std::uint32_t>& codes) {
    // Waits for a RUNNING report, then sends the codes back to back without waiting between them.
    return Run([&] {
      EXPECT_TRUE(manager.WaitForReports(kServiceRunning));
      for (std::uint32_t code : codes) manager.SendControl(code);
    });
  }

  std::unique_ptr<MainLoop> loop = std::make_unique<MainLoop>();
  RecordingEventLog events;
  RecordingServiceManager manager;
  ServiceApplication application{*loop, events, "probe.exe"};
  ProbeService service;
};

// Each entry is a state name followed by its checkpoint. Every successful run opens with
// START_PENDING 1 and 2, then RUNNING 0.
Sequence Started(Sequence rest) {
  Sequence all = {"SERVICE_START_PENDING 1", "SERVICE_START_PENDING 2",
                  "SERVICE_RUNNING 0"};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// With a single stop, every report must carry the same type, wait hint and zero exit codes.
// Controls accepted is 0 only while the start is pending, and 7 in every other state.
TEST(ServiceFramework, NormalRunReportsEachStepWithItsFields) {
  Harness h;
  EXPECT_EQ(h.RunAndSend({kServiceControlStop}), 0u);

  EXPECT_EQ(h.manager.StateSequence(),
            Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}));
  for (const testing::StatusReport& report : h.manager.Reports()) {
    const ServiceStatus& status = report.status;
    SCOPED_TRACE(testing::StateAndCheckpoint(status));
    EXPECT_EQ(status.service_type, 0x10u);
    EXPECT_EQ(status.controls_accepted,
              status.current_state == kServiceStartPending ? 0u : 7u);
    EXPECT_EQ(status.win32_exit_code, 0u);
    EXPECT_EQ(status.service_specific_exit_code, 0u);
    EXPECT_EQ(status.wait_hint, 5000u);
  }
  // The manager saw exactly one registration, under the name given to the Service constructor.
  EXPECT_EQ(h.manager.RegisteredNames(), Sequence{"Probe"});
  EXPECT_EQ(h.service.stop_calls, 1);
  EXPECT_EQ(h.service.State(), kServiceStopped);
  EXPECT_FALSE(h.service.StartFailed());
  EXPECT_EQ(h.events.Entries(), std::vector<EventEntry>{});
}

TEST(ServiceFramework, EachStepRunsOnItsThread) {
  Harness h;
  const std::thread::id main_thread = std::this_thread::get_id();
  h.RunAndSend({kServiceControlStop});

  const std::vector<testing::StatusReport> reports = h.manager.Reports();
  // The five reports are START_PENDING 1 from the entry thread before the service thread exists;
  // START_PENDING 2, RUNNING and STOP_PENDING from the service thread; then STOPPED from the entry
  // thread.
  ASSERT_EQ(reports.size(), 5u);
  const std::thread::id entry = h.manager.EntryThread();
  const std::thread::id service = h.service.start_thread;
  // The entry thread reports around the service thread's life; the service
  // thread makes every report in between.
  EXPECT_EQ(reports[0].thread, entry);
  EXPECT_EQ(reports[1].thread, service);
  EXPECT_EQ(reports[2].thread, service);
  EXPECT_EQ(reports[3].thread, service);
  EXPECT_EQ(reports[4].thread, entry);
  EXPECT_EQ(h.service.stop_thread, service);
  // Controls arrive on the manager's dispatcher thread. The loop below confirms the service thread
  // is distinct from the test, entry and dispatcher threads.
  EXPECT_EQ(h.service.handler_thread, h.manager.DispatcherThread());
  for (std::thread::id other : {main_thread, entry, h.service.handler_thread}) {
    EXPECT_NE(service, other);
  }
  EXPECT_NE(h.manager.DispatcherThread(), main_thread);
}

// Per the case names, interrogate re-reports the current state with checkpoint 0, codes 128, 255
// and 6 report nothing, and shutdown goes to STOP_PENDING and STOPPED without calling OnStop.
TEST(ServiceFramework, ControlCodesFollowTheTable) {
  static const struct {
    const char* name;
    std::vector<std::uint32_t> codes;
    Sequence expected;
    int stop_calls;
  } cases[] = {
      {"stop",
       {1},
       Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}),
       1},
      {"pause, continue, stop",
       {2, 3, 1},
       Started({"SERVICE_PAUSE_PENDING 0", "SERVICE_PAUSED 0",
                "SERVICE_CONTINUE_PENDING 0", "SERVICE_RUNNING 0",
                "SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}),
       1},
      {"stop while paused",
       {2, 1},
       Started({"SERVICE_PAUSE_PENDING 0", "SERVICE_PAUSED 0",
                "SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}),
       1},
      {"interrogate",
       {4, 1},
       Started({"SERVICE_RUNNING 0", "SERVICE_STOP_PENDING 0",
                "SERVICE_STOPPED 0"}),
       1},
      {"interrogate while paused",
       {2, 4, 1},
       Started({"SERVICE_PAUSE_PENDING 0", "SERVICE_PAUSED 0",
                "SERVICE_PAUSED 0", "SERVICE_STOP_PENDING 0",
                "SERVICE_STOPPED 0"}),
       1},
      {"custom and unknown codes",
       {128, 255, 6, 1},
       Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}),
       1},
      {"shutdown",
       {5},
       Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}),
       0},
      {"shutdown while paused",
       {2, 5},
       Started({"SERVICE_PAUSE_PENDING 0", "SERVICE_PAUSED 0",
                "SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Harness per case, since each ProbeService claims the process-wide pointer and each
    // run ends stopped.
    Harness h;
    EXPECT_EQ(h.RunAndSend(c.codes), 0u);
    EXPECT_EQ(h.manager.StateSequence(), c.expected);
    EXPECT_EQ(h.service.stop_calls, c.stop_calls);
    EXPECT_EQ(h.events.Entries(), std::vector<EventEntry>{});
  }
}

// Each case makes one handler fail once and expects a single event entry under the service name.
// After a failed stop, pause or continue, the earlier state is reported again; a failed start or
// shutdown still ends in STOPPED.
TEST(ServiceFramework, AFailingHandlerIsReportedAndTheServiceGoesOn) {
  enum Failing { kStart, kStop, kPause, kContinue, kShutdown };
  static const struct {
    Failing failing;
    std::vector<std::uint32_t> codes;
    const char* entry;
    Sequence expected;
  } cases[] = {
      {kStart,
       {},
       "Service failed on start: boom",
       {"SERVICE_START_PENDING 1", "SERVICE_START_PENDING 2",
        "SERVICE_STOPPED 0"}},
      // The first stop fails and the state before it comes back; the second
      // goes through.
      {kStop,
       {1, 1},
       "Service failed on stop: boom",
       Started({"SERVICE_STOP_PENDING 0", "SERVICE_RUNNING 0",
                "SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"})},
      {kPause,
       {2, 1},
       "Service failed on pause: boom",
       Started({"SERVICE_PAUSE_PENDING 0", "SERVICE_RUNNING 0",
                "SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"})},
      {kContinue,
       {2, 3, 1},
       "Service failed on continue: boom",
       Started({"SERVICE_PAUSE_PENDING 0", "SERVICE_PAUSED 0",
                "SERVICE_CONTINUE_PENDING 0", "SERVICE_PAUSED 0",
                "SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"})},
      {kShutdown,
       {5},
       "Service failed on shutdown: boom",
       Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Harness h;
    // Fails once, by its result; an error that escapes a handler (here a
    // std::exception) shows its what() the same way.
    auto fail_once = [failed = std::make_shared<bool>(false)](bool escapes) {
      if (*failed) return Status();
      *failed = true;
      if (escapes) throw std::runtime_error("boom");
      return Status::Failure("boom");
    };
    switch (c.failing) {
      case kStart:
        h.service.start = [=](bool&) { return fail_once(false); };
        break;
      case kStop:
        h.service.stop = [=](bool&) { return fail_once(false); };
        break;
      case kPause:
        h.service.pause = [=](bool&) { return fail_once(true); };
        break;
      case kContinue:
        h.service.resume = [=](bool&) { return fail_once(false); };
        break;
      case kShutdown:
        h.service.shutdown = [=] { return fail_once(true); };
        break;
    }
    // A failed start never reports RUNNING, which RunAndSend's driver waits for, so an empty
    // driver is used instead.
    if (c.failing == kStart) {
      EXPECT_EQ(h.Run([] {}), 0u);
    } else {
      EXPECT_EQ(h.RunAndSend(c.codes), 0u);
    }
    EXPECT_EQ(h.manager.StateSequence(), c.expected);
    EXPECT_EQ(h.events.Entries(),
              (std::vector<EventEntry>{{"Probe", c.entry}}));
    // Only a failed start counts as one; the others ran and stopped.
    EXPECT_EQ(h.service.StartFailed(), c.failing == kStart);
  }
}

// A start that sets started=false with an OK status ends in STOPPED with StartFailed true. Unlike
// a start that returns a failure, it logs nothing.
TEST(ServiceFramework, AStartLeftNotStartedFailsQuietlyAndTheNextStartIsNew) {
  Harness h;
  h.service.start = [](bool& started) {
    started = false;
    return Status();
  };
  EXPECT_EQ(h.Run([] {}), 0u);
  EXPECT_EQ(h.manager.StateSequence(),
            (Sequence{"SERVICE_START_PENDING 1", "SERVICE_START_PENDING 2",
                      "SERVICE_STOPPED 0"}));
  EXPECT_TRUE(h.service.StartFailed());
  EXPECT_EQ(h.events.Entries(), std::vector<EventEntry>{});

  // The same service object started again, successfully this time.
  h.service.start = nullptr;
  // A new recorder keeps the second run's reports apart from the first's.
  RecordingServiceManager again;
  std::thread driver([&] {
    EXPECT_TRUE(again.WaitForReports(kServiceRunning));
    again.SendControl(kServiceControlStop);
  });
  EXPECT_TRUE(h.application.Run(again).ok());
  driver.join();
  EXPECT_FALSE(h.service.StartFailed());
}

// The call made before Run must leave no entry. Inside OnStart, both messages are written under
// "Probe" in order, each with its own type.
TEST(ServiceFramework, LogMessageWritesUnderTheServiceNameOnceBound) {
  Harness h;
  // Before the run binds the event log there is nowhere to write.
  h.service.LogMessage("early", EventType::kWarning);
  h.service.start = [&h](bool&) {
    h.service.LogMessage("a note", EventType::kWarning);
    h.service.LogMessage("for the record", EventType::kInformation);
    return Status();
  };
  h.RunAndSend({kServiceControlStop});
  EXPECT_EQ(h.events.Entries(),
            (std::vector<EventEntry>{
                {"Probe", "a note", EventType::kWarning},
                {"Probe", "for the record", EventType::kInformation}}));
}

TEST(ServiceFramework, AFailedRegistrationEndsTheEntryWithoutAnyReport) {
  Harness h;
  // Makes the recorder's registration fail with code 5. The run still returns 0, with no report,
  // no service thread, and the system text logged under the service name.
  h.manager.register_error = 5;
  EXPECT_EQ(h.Run([] {}), 0u);
  EXPECT_EQ(h.manager.StateSequence(), Sequence{});
  EXPECT_EQ(h.service.start_thread, std::thread::id());
  EXPECT_EQ(h.events.Entries(),
            (std::vector<EventEntry>{{"Probe", platform::SystemErrorText(5)}}));
}

TEST(ServiceFramework, AFailedStatusReportIsLoggedAndTheServiceGoesOn) {
  Harness h;
  // Fails only the RUNNING report, with error 6. The report is still recorded and the service goes
  // on to stop normally.
  h.manager.status_result = [](const ServiceStatus& status) {
    return status.current_state == kServiceRunning ? 6u : 0u;
  };
  h.RunAndSend({kServiceControlStop});
  EXPECT_EQ(h.manager.StateSequence(),
            Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}));
  EXPECT_EQ(h.events.Entries(),
            (std::vector<EventEntry>{{"Probe", platform::SystemErrorText(6)}}));
}

TEST(ServiceFramework, ADispatcherErrorGoesToTheExecutableSource) {
  Harness h;
  // With a dispatcher error no entry runs at all. The run returns that code and logs it under the
  // executable name given to ServiceApplication, not the service name.
  h.manager.dispatcher_error = 1063;
  EXPECT_EQ(h.Run([] {}), 1063u);
  EXPECT_EQ(h.manager.StateSequence(), Sequence{});
  EXPECT_EQ(h.service.start_thread, std::thread::id());
  EXPECT_EQ(h.events.Entries(),
            (std::vector<EventEntry>{
                {"probe.exe", platform::SystemErrorText(1063)}}));
}

TEST(ServiceFramework, CodesArrivingDuringAHandlerWaitTheirTurn) {
  Harness h;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Counts its own call because a scripted stop replaces the default body. The final count of 1
  // shows the queued codes started no second stop.
  h.service.stop = [&](bool&) {
    ++h.service.stop_calls;
    released.wait();
    return Status();
  };
  h.Run([&] {
    EXPECT_TRUE(h.manager.WaitForReports(kServiceRunning));
    h.manager.SendControl(kServiceControlStop);
    // Waiting for STOP_PENDING ensures the stop handler is already underway before the next two
    // codes are sent.
    EXPECT_TRUE(h.manager.WaitForReports(kServiceStopPending));
    h.manager.SendControl(kServiceControlInterrogate);
    h.manager.SendControl(200);
    // Both are queued before the stop handler returns.
    while (h.service.codes_handed < 3) std::this_thread::yield();
    release.set_value();
  });
  // The waiting ended with the stop; the codes still queued are carried out
  // without waiting, the interrogation reporting the pending stop again.
  EXPECT_EQ(h.manager.StateSequence(),
            Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOP_PENDING 1",
                     "SERVICE_STOPPED 0"}));
  EXPECT_EQ(h.service.stop_calls, 1);
}

// A stop sent while the start handler is blocked is held, then carried out after RUNNING is
// reported, giving the ordinary stop sequence with a single OnStop.
TEST(ServiceFramework, AStopSentDuringTheStartIsCarriedOutOnceRunning) {
  Harness h;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  h.service.start = [&](bool&) {
    released.wait();
    return Status();
  };
  h.Run([&] {
    // The count of 2 waits for the second START_PENDING report, the one the service thread makes.
    EXPECT_TRUE(h.manager.WaitForReports(kServiceStartPending, 2));
    h.manager.SendControl(kServiceControlStop);
    while (h.service.codes_handed < 1) std::this_thread::yield();
    release.set_value();
  });
  EXPECT_EQ(h.manager.StateSequence(),
            Started({"SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}));
  EXPECT_EQ(h.service.stop_calls, 1);
}

TEST(ServiceFramework, ACodeWithNoServiceThreadIsDropped) {
  Harness h;
  // Before any entry, and after the service thread has ended, there is no
  // thread to take a code: it must neither crash nor reach a later run.
  h.service.Controller(kServiceControlStop);
  // One run with pause and stop between the stray codes. The strays must add no report and leave
  // stop_calls at 1.
  h.RunAndSend({kServiceControlPause, kServiceControlStop});
  h.service.Controller(kServiceControlStop);
  h.service.Controller(kServiceControlInterrogate);

  EXPECT_EQ(h.manager.StateSequence(),
            Started({"SERVICE_PAUSE_PENDING 0", "SERVICE_PAUSED 0",
                     "SERVICE_STOP_PENDING 0", "SERVICE_STOPPED 0"}));
  EXPECT_EQ(h.service.stop_calls, 1);
}

TEST(ServiceFramework, TheCheckpointCountsOnlyRepeatedPendingStates) {
  // A start, then two interrogations during a stop handler that takes its
  // time: STOP_PENDING repeats and counts up; RUNNING repeated stays at 0.
  Harness h;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holding the stop handler open keeps STOP_PENDING current while the last two interrogations are
  // handled, producing checkpoints 1 and 2.
  h.service.stop = [&](bool&) {
    released.wait();
    return Status();
  };
  h.Run([&] {
    EXPECT_TRUE(h.manager.WaitForReports(kServiceRunning));
    h.manager.SendControl(kServiceControlInterrogate);
    h.manager.SendControl(kServiceControlInterrogate);
    h.manager.SendControl(kServiceControlStop);
    h.manager.SendControl(kServiceControlInterrogate);
    h.manager.SendControl(kServiceControlInterrogate);
    while (h.service.codes_handed < 5) std::this_thread::yield();
    release.set_value();
  });
  EXPECT_EQ(h.manager.StateSequence(),
            Started({"SERVICE_RUNNING 0", "SERVICE_RUNNING 0",
                     "SERVICE_STOP_PENDING 0", "SERVICE_STOP_PENDING 1",
                     "SERVICE_STOP_PENDING 2", "SERVICE_STOPPED 0"}));
}

// Known states map to their constant names. Any other value, such as 9, comes back as its decimal
// number.
TEST(ServiceFramework, StateNamesAreTheConstantsNames) {
  static const struct {
    std::uint32_t state;
    const char* name;
  } cases[] = {
      {1, "SERVICE_STOPPED"},          {2, "SERVICE_START_PENDING"},
      {3, "SERVICE_STOP_PENDING"},     {4, "SERVICE_RUNNING"},
      {5, "SERVICE_CONTINUE_PENDING"}, {6, "SERVICE_PAUSE_PENDING"},
      {7, "SERVICE_PAUSED"},           {9, "9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceStateName(c.state), c.name) << "state " << c.state;
  }
}

}  // namespace
}  // namespace morvane
