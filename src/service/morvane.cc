#include "service/morvane.h"

#include <chrono>
#include <exception>

#include "base/exception.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/tls.h"
#include "upload/rejected_folder.h"
#include "upload/url.h"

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

std::atomic<MorvaneService*> the_service{nullptr};

Status CheckSettings(const Configuration& config) {
  if (Status script = CheckScript(config.script_url); !script.ok()) {
    return script;
  }
  if (!config.ca_file.empty()) {
    Result<platform::File> file = platform::OpenFileToRead(config.ca_file);
    if (file.ok()) {
      Result<std::uint64_t> size = file->Size();
      if (size.ok() && size.value() > platform::kLargestCaFile) {
        return Status::Failure("CAFile " + config.ca_file +
                               " is larger than 10 MB; a file of CAs holds "
                               "a few certificates");
      }
    }
  }
  return {};
}

void ServiceControlHandler(std::uint32_t control_code) {
  if (MorvaneService* service = the_service.load()) {
    service->Controller(control_code);
  }
}

platform::ControlHandler MorvaneService::GetControlHandler() {
  return ServiceControlHandler;
}

MorvaneService::MorvaneService(platform::MainLoop& loop, platform::Clock& clock)
    : Service("Morvane"),
      log_(clock),
      cycle_(log_, client_, clock),
      timer_(loop, [this] { GuardedTick(); }),
      watch_(loop, [this] { GuardedTick(); }) {
  log_.SetWriteFailureHandler([this](const std::string& text) {
    LogMessage(text, platform::EventType::kWarning);
  });
  cycle_.SetEventHandler(
      [this](platform::EventType type, const std::string& text) {
        LogMessage(text, type);
      });
}

Status MorvaneService::OnStart(bool& /*started*/) {
  cycle_.ResetStepMessage();
  const platform::RegistryKey key = platform::OpenMachineKey(configuration_key_);
  if (Status read = ReadConfiguration(key, config_); !read.ok()) return read;
  // The proxy's password is only as secret as the store it is kept in.
  if (!config_.proxy.password.empty() && !config_.proxy.password_protected &&
      !key.exposure().empty()) {
    LogMessage("ProxyPassword is not kept secret: " + key.exposure(),
               platform::EventType::kWarning);
  }
  if (Status checked = CheckSettings(config_); !checked.ok()) return checked;
  // Either mistake leaves a service that looks healthy and does nothing (no
  // post, or no log), so it is told at once; the start goes on, as it did
  // before this check, and the folder may yet appear. An empty value is the
  // current folder, which is always there.
  const bool spool_missing = !config_.spool_path.empty() &&
                             !platform::FolderExists(config_.spool_path);
  if (spool_missing) {
    LogMessage("Spool folder " + config_.spool_path + " does not exist",
               platform::EventType::kWarning);
  }
  if (!config_.log_path.empty() && !platform::FolderExists(config_.log_path)) {
    LogMessage("Log folder " + config_.log_path + " does not exist",
               platform::EventType::kWarning);
  }
  const std::string rejected_warning =
      CheckRejectedFolder(config_.rejected_path, config_.spool_path).warning;
  if (!rejected_warning.empty()) {
    LogMessage(rejected_warning, platform::EventType::kWarning);
  }
  cycle_.Arm();
  const std::uint32_t period = TimerPeriodFor(config_.timer_seconds);
  // The cycle takes these over on the main thread, at its next tick.
  cycle_.Configure(config_, std::chrono::milliseconds(period ? period : 5000));
  log_.Open(config_.log_path, config_.log_file);
  if (period != 0) {
    if (Status set = timer_.SetInterval(period); !set.ok()) return set;
  }
  if (Status enabled = timer_.SetEnabled(true); !enabled.ok()) return enabled;
  log_.WriteStartLine();
  // Only now: a cycle of the watch may follow at once, and its lines must
  // come after the start line. A missing folder was told above already.
  if (config_.watch) {
    const ErrorCode watched = watch_.Start(config_.spool_path);
    if (!watched.ok() && !spool_missing) {
      LogMessage("Spool folder " + config_.spool_path +
                     " can not be watched: " + ErrorText(watched),
                 platform::EventType::kWarning);
    }
  }
  return {};
}

Status MorvaneService::OnStop(bool& stopped) {
  watch_.Stop();
  // The post in flight fails and the file in hand is finished first, so
  // that its lines come before the stop line; then no post runs, and the
  // connection the last answer kept can be closed.
  cycle_.RequestStop();
  client_.Disconnect();
  stopped = true;
  log_.WriteStopLine();
  log_.Close();
  return {};
}

void MorvaneService::Tick() { cycle_.Run(); }

void MorvaneService::GuardedTick() {
  try {
    Tick();
  } catch (const std::exception&) {
    if (tick_error_) tick_error_(ErrorMessageOf(std::current_exception()));
  }
}

}  // namespace morvane
