# JUCE from Debian's juce-modules-source, plus the system codecs that Debian's JUCE links against.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(DEB_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib libpng libjpeg)
pkg_check_modules(DEB_CURL REQUIRED IMPORTED_TARGET libcurl)

# The JUCE modules every part of Tavrel is compiled against.
set(TAVREL_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_cryptography
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_processors
    juce::juce_audio_utils juce::juce_audio_devices juce::juce_dsp)

# One JUCE configuration for the plug-in and for everything compiled against its headers, so that
# classes have the same layout wherever our libraries are linked.
set(TAVREL_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_USE_XRANDR=0)

# JUCE compiled once for the test programs and tools (the plug-in compiles its own copy). It can also
# host VST3 plug-ins, so tests load the built Tavrel.vst3 the way a host does.
add_library(tavrel_juce STATIC)
target_link_libraries(tavrel_juce
    PRIVATE ${TAVREL_JUCE_MODULES}
    PUBLIC juce::juce_recommended_config_flags PkgConfig::DEB_CODECS PkgConfig::DEB_CURL)
target_compile_definitions(tavrel_juce
    PUBLIC ${TAVREL_JUCE_DEFINITIONS} JUCE_PLUGINHOST_VST3=1 JUCE_STANDALONE_APPLICATION=0
    INTERFACE $<TARGET_PROPERTY:tavrel_juce,COMPILE_DEFINITIONS>)
target_include_directories(tavrel_juce INTERFACE $<TARGET_PROPERTY:tavrel_juce,INCLUDE_DIRECTORIES>)
set_target_properties(tavrel_juce PROPERTIES JUCE_COMPANY_NAME "Vormel")

# JUCE's headers and configuration without its sources: what our subsystem libraries compile against.
# They are linked into the plug-in (which compiles JUCE itself) and into the tests (with tavrel_juce).
add_library(tavrel_juce_api INTERFACE)
target_include_directories(tavrel_juce_api INTERFACE $<TARGET_PROPERTY:tavrel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tavrel_juce_api INTERFACE $<TARGET_PROPERTY:tavrel_juce,COMPILE_DEFINITIONS>)
target_link_libraries(tavrel_juce_api INTERFACE juce::juce_recommended_config_flags)

# Warnings for our own code (never -Werror: JUCE's headers warn under g++ 12).
add_library(tavrel_warnings INTERFACE)
target_compile_options(tavrel_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

# A subsystem library of the plug-in's window (sources in src/, headers in include/); an interface
# library until it has sources of its own.
function(tavrel_add_gui_subsystem target)
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    if(_sources)
        add_library(${target} STATIC ${_sources})
        target_include_directories(${target} PUBLIC include)
        target_link_libraries(${target} PUBLIC tavrel_platform tavrel_juce_api PRIVATE tavrel_warnings)
    else()
        add_library(${target} INTERFACE)
        target_link_libraries(${target} INTERFACE tavrel_juce_api)
    endif()
endfunction()
