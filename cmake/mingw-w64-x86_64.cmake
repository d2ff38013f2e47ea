# Cross build of the Windows executable with Debian's mingw-w64 (posix
# threads model, which std::thread and std::mutex need). The test programs
# run under Wine through the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: the executable needs no mingw run-time DLLs beside it,
# neither on a real Windows machine nor in a Wine prefix.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian 12's wine runs a PE32+ program without the 32-bit half installed;
# wine64 is the bare 64-bit loader of other packagings.
find_program(MORVANE_WINE NAMES wine wine64
             PATHS /usr/lib/wine /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(MORVANE_WINE)
  # The test programs run in a Wine prefix of the build folder's own, made
  # by the first test run.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh --prefix
      ${CMAKE_BINARY_DIR}/wine-prefix --wine ${MORVANE_WINE})
endif()
