# The JUCE modules are compiled once, into one static library that the
# application, the tests and the benchmarks all link.
add_library(tollwick_juce STATIC)

set(tollwick_juce_modules juce::juce_core juce::juce_events)
if(TOLLWICK_GUI)
    list(APPEND tollwick_juce_modules juce::juce_data_structures juce::juce_graphics juce::juce_gui_basics)
endif()

target_link_libraries(tollwick_juce
    PRIVATE ${tollwick_juce_modules}
    PUBLIC juce::juce_recommended_config_flags)

# Debian's juce_graphics decodes images with the system libpng and libjpeg, which
# JUCE links only into targets made by juce_add_gui_app and its kind. Windows
# has neither: the static ones built for mingw stand in.
if(TOLLWICK_GUI AND WIN32)
    target_link_libraries(tollwick_juce PUBLIC JPEG::JPEG PNG::PNG)
elseif(TOLLWICK_GUI)
    target_link_libraries(tollwick_juce INTERFACE $<LINK_ONLY:juce::pkgconfig_JUCE_IMG_LINUX_DEPS>)
endif()

# JUCE is used under its GPL v3 terms, which allow the splash screen to be off.
target_compile_definitions(tollwick_juce
    PUBLIC
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    INTERFACE
        $<TARGET_PROPERTY:tollwick_juce,COMPILE_DEFINITIONS>)

# SYSTEM, so that our strict warnings do not fire inside JUCE's headers.
target_include_directories(tollwick_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:tollwick_juce,INCLUDE_DIRECTORIES>)

set_target_properties(tollwick_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
