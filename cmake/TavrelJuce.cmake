# JUCE from Debian's juce-modules-source, plus the system codecs that Debian's JUCE links against.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(DEB_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib libpng libjpeg)
pkg_check_modules(DEB_CURL REQUIRED IMPORTED_TARGET libcurl)

# The JUCE modules the lower layers (platform, store, engine, service) and their tests are built on:
# no graphics, windows or plug-in classes.
set(TAVREL_JUCE_HEADLESS_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_cryptography
    juce::juce_audio_basics juce::juce_audio_formats juce::juce_dsp)

# Every module the plug-in is compiled with: the headless ones and the window's.
set(TAVREL_JUCE_MODULES
    ${TAVREL_JUCE_HEADLESS_MODULES}
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_processors juce::juce_audio_utils juce::juce_audio_devices)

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

# JUCE compiled once for the test programs and tools (the plug-in compiles its own copy), in two
# flavours that are never linked together:
# - tavrel_juce_headless: the headless modules, for the tests and tools of the lower layers, so that
#   none of them can reach a window class;
# - tavrel_juce: every module, and it can host VST3 plug-ins, so tests load the built Tavrel.vst3 the
#   way a host does.
# tavrel_juce_headless_api and tavrel_juce_api are their headers and configuration without the sources:
# what our own libraries compile against. They are linked into the plug-in (which compiles JUCE
# itself) and into the tests (with one of the two flavours).
# The framework's empty memory blocks hand a null pointer with a length of 0 to memcpy and memcmp: harmless,
# but the undefined-behaviour sanitizer stops there. That one check is left out of the framework's own
# sources, and only there.
function(tavrel_juce_sanitizer_exceptions target)
    if(TAVREL_SANITIZE_ADDRESS OR TAVREL_FUZZ)
        target_compile_options(${target} PRIVATE -fno-sanitize=nonnull-attribute)
    endif()
endfunction()

function(tavrel_add_juce_flavour target)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${target} STATIC)
    target_link_libraries(${target}
        PRIVATE ${ARG_MODULES}
        PUBLIC juce::juce_recommended_config_flags PkgConfig::DEB_CODECS PkgConfig::DEB_CURL)
    target_compile_definitions(${target}
        PUBLIC ${TAVREL_JUCE_DEFINITIONS} ${ARG_DEFINITIONS} JUCE_STANDALONE_APPLICATION=0
        INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    set_target_properties(${target} PROPERTIES JUCE_COMPANY_NAME "Vormel")
    tavrel_juce_sanitizer_exceptions(${target})

    add_library(${target}_api INTERFACE)
    target_include_directories(${target}_api INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target}_api INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_link_libraries(${target}_api INTERFACE juce::juce_recommended_config_flags)
endfunction()

tavrel_add_juce_flavour(tavrel_juce_headless MODULES ${TAVREL_JUCE_HEADLESS_MODULES})
tavrel_add_juce_flavour(tavrel_juce MODULES ${TAVREL_JUCE_MODULES} DEFINITIONS JUCE_PLUGINHOST_VST3=1)

# Warnings for our own code (never -Werror: JUCE's headers warn under g++ 12).
add_library(tavrel_warnings INTERFACE)
target_compile_options(tavrel_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

# A subsystem library of the plug-in's window (sources in src/, headers in include/) over the layers
# it names after DEPENDS; an interface library until it has sources of its own.
function(tavrel_add_gui_subsystem target)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    if(_sources)
        add_library(${target} STATIC ${_sources})
        target_include_directories(${target} PUBLIC include)
        target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} tavrel_juce_api PRIVATE tavrel_warnings)
    else()
        add_library(${target} INTERFACE)
        target_link_libraries(${target} INTERFACE ${ARG_DEPENDS} tavrel_juce_api)
    endif()
endfunction()
