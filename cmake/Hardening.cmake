# Tollwick reads bytes from USB with the rights of the person at the desk, so it
# is built the way Debian builds its own packages (dpkg-buildflags with
# hardening=+all), with the stack-clash and control-flow protection Ubuntu adds.
# Set for the whole tree before any target is made, so that the JUCE modules and
# hidapi's Windows backend get them too. A sanitizer or fuzzing tree keeps its
# own instrumentation alone. tests/hardening checks every compile command.
if(TOLLWICK_SANITIZE OR TOLLWICK_FUZZ)
    return()
endif()

# The fortified functions need the optimiser; without it glibc only warns.
add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)

set(tollwick_hardening -fstack-protector-strong -Wformat -Werror=format-security)
if(WIN32)
    # mingw-w64 keeps __stack_chk_fail and the __*_chk functions in libssp: the
    # driver links it for -fstack-protector-strong, and -static (MingwW64.cmake)
    # takes its archive rather than libssp-0.dll. Windows probes the stack by
    # itself and has no use for the Linux-only options below.
    add_link_options(-fstack-protector-strong)
else()
    list(APPEND tollwick_hardening -fstack-clash-protection -fcf-protection)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
add_compile_options(${tollwick_hardening})
