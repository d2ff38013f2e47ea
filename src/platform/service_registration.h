// The service manager as the registration sees it: open it, install the
// service with its identity, remove the service by name. Failures come back
// as the system's (Windows) error code; nothing here throws. Main thread.
#ifndef MORVANE_PLATFORM_SERVICE_REGISTRATION_H_
#define MORVANE_PLATFORM_SERVICE_REGISTRATION_H_

#include <memory>
#include <string>

#include "base/error_code.h"

namespace morvane::platform {

// What the registration hands over; the rest of the identity is fixed by
// the platform layer: an own-process service that starts automatically with
// normal error control, no load-order group, tag or dependencies, running as
// LocalSystem.
struct ServiceIdentity {
  std::string service_name;
  // UTF-8 text; Windows converts it for the wide interface, Linux writes it
  // to the unit file as is.
  std::string display_name;
  // Unquoted; each platform quotes it in its own syntax.
  std::string executable_path;
};

// An open connection to the service manager's database of services (the
// dispatcher's side of the manager is ServiceManager). Destroying it closes the
// manager's handle, so it is closed on every path, also after a failure.
class ServiceDatabase {
 public:
  virtual ~ServiceDatabase() = default;
  ServiceDatabase() = default;
  ServiceDatabase(const ServiceDatabase&) = delete;
  ServiceDatabase& operator=(const ServiceDatabase&) = delete;

  // Creates the service and closes its handle at once. Fails (1073 when a
  // service of the name exists) without changing anything.
  virtual ErrorCode Install(const ServiceIdentity& identity) = 0;

  // Opens the service by name with full access, deletes it and closes its
  // handle, also when the deletion failed. A running service is not stopped.
  // Fails with 1060 when no such service is registered.
  virtual ErrorCode Remove(const std::string& service_name) = 0;
};

// Opens the local machine's service manager with full access; fails when
// it can't (lack of rights, for instance).
// Linux: the manager is the unit folder, MORVANE_UNIT_DIR or
// /etc/systemd/system; opening it means it exists and may be written.
Result<std::unique_ptr<ServiceDatabase>> OpenServiceDatabase();

}  // namespace morvane::platform

#endif  // MORVANE_PLATFORM_SERVICE_REGISTRATION_H_
