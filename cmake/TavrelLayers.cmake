# The one-way layers of the system, checked at configure time over the links CMake states. A layer's
# library links only libraries of the layers below it; the headless parts (the lower layers, and the
# tests and tools marked headless) never reach JUCE's window modules or a layer above the service.
# The includes of the sources are checked by the layers test (tests/layers).
#
#   1 platform, limiter, assets   nothing of ours (the limiter and the asset library not even JUCE)
#   2 store                       platform
#   3 engine                      layers 1-2
#   4 service                     layers 1-3
#   5 widgets                     JUCE and the asset library's look-up ids
#   6 editor, onboarding          layers 1-5
#   7 plugin                      everything

set(TAVREL_LAYER_TARGETS
    tavrel_platform tavrel_limiter TavrelQuivara tavrel_asset_catalogue tavrel_store tavrel_engine
    tavrel_service tavrel_widgets tavrel_editor tavrel_onboarding tavrel_plugin)

# What each layer's library may link of ours, besides the settings header and the warning flags.
set(_tavrel_may_link_tavrel_platform tavrel_juce_headless_api)
set(_tavrel_may_link_tavrel_limiter)
set(_tavrel_may_link_TavrelQuivara)
set(_tavrel_may_link_tavrel_asset_catalogue)
set(_tavrel_may_link_tavrel_store tavrel_platform tavrel_juce_headless_api)
set(_tavrel_may_link_tavrel_engine tavrel_platform tavrel_limiter tavrel_store tavrel_juce_headless_api)
set(_tavrel_may_link_tavrel_service ${_tavrel_may_link_tavrel_engine} tavrel_engine)
set(_tavrel_may_link_tavrel_widgets tavrel_asset_catalogue tavrel_juce_api)
set(_tavrel_may_link_tavrel_editor
    ${_tavrel_may_link_tavrel_service} tavrel_service tavrel_asset_catalogue tavrel_widgets tavrel_juce_api)
set(_tavrel_may_link_tavrel_onboarding ${_tavrel_may_link_tavrel_editor})
set(_tavrel_may_link_tavrel_plugin ${_tavrel_may_link_tavrel_editor} tavrel_editor tavrel_onboarding)

# What a headless program must not reach, directly or through the libraries it links.
set(TAVREL_WINDOW_TARGETS
    tavrel_juce tavrel_juce_api tavrel_widgets tavrel_editor tavrel_onboarding tavrel_plugin
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_processors
    juce::juce_audio_utils juce::juce_audio_devices juce::juce_opengl)

# Marks test and tool programs of the lower layers: they are built on the headless JUCE only.
function(tavrel_mark_headless)
    set_property(GLOBAL APPEND PROPERTY TAVREL_HEADLESS_PROGRAMS ${ARGN})
endfunction()

# The targets a target links directly (generator expressions reduced to the target they name).
function(_tavrel_direct_links target out)
    set(_links)
    foreach(_property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(_values ${target} ${_property})
        if(_values)
            foreach(_item IN LISTS _values)
                string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _item "${_item}")
                string(REGEX REPLACE "^::@\\(.*\\)$" "" _item "${_item}")
                if(_item AND NOT _item MATCHES "^\\$<" AND TARGET ${_item})
                    get_target_property(_aliased ${_item} ALIASED_TARGET)
                    if(_aliased)
                        list(APPEND _links ${_item} ${_aliased})
                    else()
                        list(APPEND _links ${_item})
                    endif()
                endif()
            endforeach()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES _links)
    set(${out} ${_links} PARENT_SCOPE)
endfunction()

function(tavrel_check_layers)
    set(_problems)

    foreach(_target IN LISTS TAVREL_LAYER_TARGETS)
        if(NOT TARGET ${_target})
            continue()
        endif()
        _tavrel_direct_links(${_target} _links)
        foreach(_link IN LISTS _links)
            if(_link MATCHES "^(tavrel_|Tavrel)" AND NOT _link MATCHES "^(tavrel_warnings|tavrel_build_settings)$")
                list(FIND _tavrel_may_link_${_target} ${_link} _found)
                if(_found EQUAL -1)
                    list(APPEND _problems "${_target} links ${_link}, which is not below it")
                endif()
            elseif(_link MATCHES "^juce::" AND NOT _link STREQUAL "juce::juce_recommended_config_flags")
                list(APPEND _problems "${_target} links the JUCE module ${_link}; layers compile against its headers only")
            endif()
        endforeach()
    endforeach()

    get_property(_headless GLOBAL PROPERTY TAVREL_HEADLESS_PROGRAMS)
    foreach(_program IN LISTS _headless)
        # Everything the program reaches through its links.
        set(_reached)
        set(_queue ${_program})
        while(_queue)
            list(POP_FRONT _queue _current)
            _tavrel_direct_links(${_current} _links)
            foreach(_link IN LISTS _links)
                list(FIND _reached ${_link} _seen)
                if(_seen EQUAL -1)
                    list(APPEND _reached ${_link})
                    list(APPEND _queue ${_link})
                endif()
            endforeach()
        endwhile()
        foreach(_window IN LISTS TAVREL_WINDOW_TARGETS)
            list(FIND _reached ${_window} _found)
            if(NOT _found EQUAL -1)
                list(APPEND _problems "${_program} is headless but reaches ${_window}")
            endif()
        endforeach()
    endforeach()

    if(_problems)
        list(JOIN _problems "\n  " _text)
        message(FATAL_ERROR "The layers are crossed:\n  ${_text}")
    endif()
endfunction()

# Links a program against libraries of ours and the JUCE code it is built on (a flavour of
# cmake/TavrelJuce.cmake, or the plug-in's own shared code). Our libraries compile against JUCE's
# headers only and call the framework compiled in that code, so it must come after every one of them
# on the link line: every layer library the program reaches is named here, highest layer first.
function(tavrel_link_program target)
    cmake_parse_arguments(ARG "" "" "FRAMEWORK;LIBRARIES" ${ARGN})
    set(_reached)
    set(_queue ${ARG_LIBRARIES})
    while(_queue)
        list(POP_FRONT _queue _current)
        if(NOT TARGET ${_current})
            continue()
        endif()
        list(APPEND _reached ${_current})
        _tavrel_direct_links(${_current} _links)
        foreach(_link IN LISTS _links)
            list(FIND _reached ${_link} _seen)
            if(_seen EQUAL -1)
                list(APPEND _queue ${_link})
            endif()
        endforeach()
    endwhile()

    set(_layers ${TAVREL_LAYER_TARGETS})
    list(REVERSE _layers)
    set(_ordered)
    foreach(_layer IN LISTS _layers)
        list(FIND _reached ${_layer} _found)
        if(NOT _found EQUAL -1)
            get_target_property(_type ${_layer} TYPE)
            if(_type STREQUAL "STATIC_LIBRARY")
                list(APPEND _ordered ${_layer})
            endif()
        endif()
    endforeach()
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} ${_ordered} ${ARG_FRAMEWORK})
endfunction()
