# The Windows build's dependencies. JUCE's modules and its host tool, juceaide,
# come from Debian as on Linux; the static libraries built for mingw by
# scripts/windows-third-party come from TOLLWICK_WINDOWS_THIRD_PARTY.
set(TOLLWICK_WINDOWS_THIRD_PARTY "" CACHE PATH "The folder scripts/windows-third-party filled")
if(NOT EXISTS "${TOLLWICK_WINDOWS_THIRD_PARTY}/prefix")
    message(FATAL_ERROR "Run scripts/windows-third-party DIR first and pass -DTOLLWICK_WINDOWS_THIRD_PARTY=DIR")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${TOLLWICK_WINDOWS_THIRD_PARTY}/prefix")

# JUCE's package is the host's, in Debian's multiarch folder outside the mingw sysroot.
find_package(JUCE 7.0.5 CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH
    PATHS /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)
find_package(GTest REQUIRED)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)

# hidapi's Windows backend, compiled into the executable. Its functions are
# declared dllexport, so the executable exports them under their own names.
set(tollwick_hidapi_source "${TOLLWICK_WINDOWS_THIRD_PARTY}/hidapi")
add_library(tollwick_hidapi_headers INTERFACE)
target_include_directories(tollwick_hidapi_headers SYSTEM INTERFACE
    "${tollwick_hidapi_source}" "${tollwick_hidapi_source}/hidapi")
add_library(tollwick_hidapi STATIC "${tollwick_hidapi_source}/windows/hid.c")
target_link_libraries(tollwick_hidapi PUBLIC tollwick_hidapi_headers)

# Test programs run under Wine, in a prefix of this build tree made on first use.
set(tollwick_wine_prefix "${CMAKE_BINARY_DIR}/wine")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/wine-run" @ONLY CONTENT [[#!/bin/sh
# Runs a Windows program of this tree under Wine, in the tree's own prefix.
export WINEPREFIX="@tollwick_wine_prefix@" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
flock -o "$WINEPREFIX.lock" sh -c '[ -e "$WINEPREFIX/system.reg" ] || wine wineboot -i >/dev/null 2>&1'
# With TOLLWICK_WINE_SESSION=DIR, in a Wine session of its own instead: its prefix DIR is
# the tree's, its files linked; the registry, which the session rewrites, is copied.
if [ -n "${TOLLWICK_WINE_SESSION:-}" ]; then
    flock -o "$TOLLWICK_WINE_SESSION.lock" sh -c '[ -e "$TOLLWICK_WINE_SESSION/system.reg" ] ||
        { cp -al "$WINEPREFIX" "$TOLLWICK_WINE_SESSION.new" &&
          cp --remove-destination "$WINEPREFIX"/*.reg "$TOLLWICK_WINE_SESSION.new" &&
          mv "$TOLLWICK_WINE_SESSION.new" "$TOLLWICK_WINE_SESSION"; }'
    export WINEPREFIX="$TOLLWICK_WINE_SESSION"
fi
# Called bare, it only makes the prefix, and waits for that session to end: a
# session begun without a display leaves the programs that join it without a
# working message loop.
if [ $# -eq 0 ]; then
    wineserver -w
    exit 0
fi
exec wine "$@"
]])
file(CHMOD "${CMAKE_BINARY_DIR}/wine-run" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
