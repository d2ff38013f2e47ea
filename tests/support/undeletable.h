// Makes a file that the service can read but not delete, the way each
// system allows: the immutable flag on Linux (needs the rights and a file
// system that keeps it), the read-only attribute on Windows. Test threads.
#ifndef MORVANE_TESTS_SUPPORT_UNDELETABLE_H_
#define MORVANE_TESTS_SUPPORT_UNDELETABLE_H_

#include <string>

namespace morvane::testing {

// Sets or clears the protection; false where the system refuses it, so a
// test can skip with that reason.
bool SetUndeletable(const std::string& name, bool on);

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_UNDELETABLE_H_
