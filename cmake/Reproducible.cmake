# The same source gives the same bytes wherever and whenever it is built.
# scripts/release sets SOURCE_DATE_EPOCH to the commit's time; GCC takes it for
# __DATE__, mingw-w64's linker for the PE header's time stamp, CPack for the
# times in its archives, and string(TIMESTAMP) for the AppStream release date.
string(TIMESTAMP TOLLWICK_RELEASE_DATE "%Y-%m-%d" UTC)
set(TOLLWICK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")

# The linker reads it while the tree builds, so the build takes the value this
# configure saw, and relinks the executable when it changes.
set(TOLLWICK_SOURCE_DATE_EPOCH_FILE "${CMAKE_BINARY_DIR}/source-date-epoch")
file(CONFIGURE OUTPUT "${TOLLWICK_SOURCE_DATE_EPOCH_FILE}" CONTENT "${TOLLWICK_SOURCE_DATE_EPOCH}\n")
if(TOLLWICK_SOURCE_DATE_EPOCH)
    set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK
        "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TOLLWICK_SOURCE_DATE_EPOCH}")
endif()

# No build folder's path in what is built: file names in strings and debug
# information are written relative to the source and build trees.
add_compile_options(
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
