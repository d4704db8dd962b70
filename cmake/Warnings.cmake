# Warnings are errors for our own code; JUCE's and the system's headers are
# included as system headers and stay quiet.
add_library(tollwick_warnings INTERFACE)
target_compile_options(tollwick_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Werror)
