# Every dependency comes from Debian's packages; nothing is downloaded at build time.
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
    return()
endif()

find_package(PkgConfig REQUIRED)
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(GTest REQUIRED)
if(NOT TOLLWICK_SANITIZE AND NOT TOLLWICK_FUZZ)
    find_package(benchmark REQUIRED)
endif()

# hidapi's hidraw backend, linked as a shared library so that the virtual unit
# can be preloaded in its place without rebuilding the executable. The engine
# compiles against the header alone; each executable picks the implementation.
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
add_library(tollwick_hidapi_headers INTERFACE)
target_include_directories(tollwick_hidapi_headers SYSTEM INTERFACE ${HIDAPI_INCLUDE_DIRS})
add_library(tollwick_hidapi INTERFACE)
target_link_libraries(tollwick_hidapi INTERFACE PkgConfig::HIDAPI)

# The accessibility bridge: ATK, at-spi2's ATK bridge and GLib, which put the
# windows on the desktop's accessibility bus, GIO to hear whether anybody listens
# there, and X for the keyboard's key codes.
if(TOLLWICK_GUI)
    pkg_check_modules(ATK_BRIDGE REQUIRED IMPORTED_TARGET atk atk-bridge-2.0 glib-2.0 gio-2.0 x11)
endif()
