#include "platform/service_registration.h"

#include <windows.h>

#include <string>

#include "platform/process.h"
#include "platform/win32/event_source.h"
#include "platform/win32/last_error.h"

namespace morvane::platform {
namespace {

Result<std::wstring> Widen(const std::string& text, UINT code_page) {
  if (text.empty()) return std::wstring();
  int size = MultiByteToWideChar(code_page, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return LastError();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

// The event sources of the service and of the executable (named after its
// file, as the program names it) take their texts from the executable's
// message table. The service runs without them, so a failure here changes
// nothing in the registration's outcome.
std::string ExecutableSourceName() {
  Result<std::string> path = ExecutablePath();
  Result<std::string> folder = ExecutableFolder();
  if (!path.ok() || !folder.ok()) return std::string();
  return path.value().substr(folder.value().size());
}

void AddServiceEventSources(const ServiceIdentity& identity) {
  (void)AddEventSource(identity.service_name, identity.executable_path);
  const std::string executable_source = ExecutableSourceName();
  if (!executable_source.empty()) {
    (void)AddEventSource(executable_source, identity.executable_path);
  }
}

void RemoveServiceEventSources(const std::string& service_name) {
  (void)RemoveEventSource(service_name);
  const std::string executable_source = ExecutableSourceName();
  if (!executable_source.empty()) (void)RemoveEventSource(executable_source);
}

class ScopedServiceHandle final {
 public:
  explicit ScopedServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScopedServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ScopedServiceHandle(const ScopedServiceHandle&) = delete;
  ScopedServiceHandle& operator=(const ScopedServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

class ServiceControlManager final : public ServiceDatabase {
 public:
  explicit ServiceControlManager(SC_HANDLE manager) : manager_(manager) {}

  ErrorCode Install(const ServiceIdentity& identity) override {
    // The display name is UTF-8 in the source; through the wide interface it
    // reads right whatever the system's ANSI code page. The names and the
    // path are ANSI text, as the system gave the path.
    Result<std::wstring> service_name = Widen(identity.service_name, CP_ACP);
    Result<std::wstring> display_name = Widen(identity.display_name, CP_UTF8);
    Result<std::wstring> path = Widen(identity.executable_path, CP_ACP);
    for (const ErrorCode error :
         {service_name.error(), display_name.error(), path.error()}) {
      if (!error.ok()) return error;
    }
    const std::wstring command = L"\"" + path.value() + L"\"";
    ScopedServiceHandle service(CreateServiceW(
        manager_.get(), service_name->c_str(), display_name->c_str(),
        SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
        SERVICE_ERROR_NORMAL, command.c_str(), /*lpLoadOrderGroup=*/L"",
        /*lpdwTagId=*/nullptr, /*lpDependencies=*/nullptr,
        /*lpServiceStartName=*/nullptr, /*lpPassword=*/L""));
    if (service.get() == nullptr) return LastError();
    AddServiceEventSources(identity);
    return kOk;
  }

  ErrorCode Remove(const std::string& service_name) override {
    ScopedServiceHandle service(
        OpenServiceA(manager_.get(), service_name.c_str(), SERVICE_ALL_ACCESS));
    if (service.get() == nullptr) return LastError();
    if (!::DeleteService(service.get())) return LastError();
    RemoveServiceEventSources(service_name);
    return kOk;
  }

 private:
  ScopedServiceHandle manager_;
};

}  // namespace

Result<std::unique_ptr<ServiceDatabase>> OpenServiceDatabase() {
  SC_HANDLE manager =
      OpenSCManagerA(/*lpMachineName=*/nullptr,
                     /*lpDatabaseName=*/nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return LastError();
  return std::unique_ptr<ServiceDatabase>(
      std::make_unique<ServiceControlManager>(manager));
}

}  // namespace morvane::platform
