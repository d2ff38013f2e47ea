// Whether the test program runs under Wine rather than on Windows itself,
// for the few checks that Wine can't honour (each says why where it asks).
// Any thread may call it.
#ifndef MORVANE_TESTS_SUPPORT_WINE_H_
#define MORVANE_TESTS_SUPPORT_WINE_H_

namespace morvane::testing {

// False on Linux and on Windows proper.
bool RunningUnderWine();

}  // namespace morvane::testing

#endif  // MORVANE_TESTS_SUPPORT_WINE_H_
