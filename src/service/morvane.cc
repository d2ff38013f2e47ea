#include "service/morvane.h"

#include <chrono>
#include <exception>

#include "base/exception.h"
#include "platform/folder.h"

namespace morvane {

std::uint32_t TimerPeriodFor(std::int32_t seconds) {
  if (seconds <= 0) return 0;
  // The product leaves 32 bits above 2147483 seconds; the period is then
  // the longest one a timer takes (USER_TIMER_MAXIMUM), about 24.8 days.
  constexpr std::int64_t kLongestPeriod = 0x7FFFFFFF;
  std::int64_t period = static_cast<std::int64_t>(seconds) * 1000;
  return static_cast<std::uint32_t>(period > kLongestPeriod ? kLongestPeriod
                                                            : period);
}

std::atomic<TMorvane*> Morvane{nullptr};

void ServiceControlHandler(std::uint32_t CtrlCode) {
  if (TMorvane* service = Morvane.load()) service->Controller(CtrlCode);
}

platform::ControlHandler TMorvane::GetControlHandler() {
  return ServiceControlHandler;
}

TMorvane::TMorvane(platform::MainLoop& loop, platform::Clock& clock)
    : TService("Morvane"), Log(clock), Cycle(Log, Client, clock), Timer(loop) {
  OnStart = [this](TService* Sender, bool& Started) {
    ServiceStart(Sender, Started);
  };
  OnStop = [this](TService* Sender, bool& Stopped) {
    ServiceStop(Sender, Stopped);
  };
  Log.OnWriteFailure = [this](const std::string& text) {
    LogMessage(text, platform::EventType::kWarning);
  };
  Cycle.OnEvent = [this](platform::EventType type, const std::string& text) {
    LogMessage(text, type);
  };
  Timer.OnTimer = [this](TTimer* sender) {
    try {
      TimerTimer(sender);
    } catch (const std::exception&) {
      if (OnTickError) OnTickError(ErrorMessageOf(std::current_exception()));
    }
  };
}

void TMorvane::ServiceStart(TService* /*Sender*/, bool& /*Started*/) {
  Cycle.ResetStepMessage();
  ReadConfiguration(platform::OpenMachineKey(ConfigurationKey), config);
  Client.UseCaFile(config.CAFile);
  // Either mistake leaves a service that looks healthy and does nothing (no
  // post, or no log), so it is told at once; the start goes on, as it did
  // before this check, and the folder may yet appear. An empty value is the
  // current folder, which is always there.
  if (!config.Path.empty() && !platform::FolderExists(config.Path)) {
    LogMessage("Spool folder " + config.Path + " does not exist",
               platform::EventType::kWarning);
  }
  if (!config.LogPath.empty() && !platform::FolderExists(config.LogPath)) {
    LogMessage("Log folder " + config.LogPath + " does not exist",
               platform::EventType::kWarning);
  }
  Cycle.Arm();
  Client.SetTimeout(config.TimeoutSeconds);
  const std::uint32_t period = TimerPeriodFor(config.TimerSeconds);
  Cycle.SetFailureHandling(std::chrono::milliseconds(period ? period : 5000),
                           config.RejectedPath);
  Log.Open(config.LogPath, config.LogFile);
  if (std::uint32_t period = TimerPeriodFor(config.TimerSeconds)) {
    Timer.SetInterval(period);
  }
  Timer.SetEnabled(true);
  Log.WriteStartLine();
}

void TMorvane::ServiceStop(TService* /*Sender*/, bool& Stopped) {
  // The post in flight fails and the file in hand is finished first, so
  // that its lines come before the stop line; then no post runs, and the
  // connection the last answer kept can be closed.
  Cycle.RequestStop();
  Client.Disconnect();
  Stopped = true;
  Log.WriteStopLine();
  Log.Close();
}

void TMorvane::TimerTimer(TTimer* /*Sender*/) {
  Cycle.Run(config.Path, config.Script);
}

}  // namespace morvane
