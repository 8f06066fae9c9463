# Runs a program and passes only when it exits with the expected code and what it printed matches.
# CTest's PASS_REGULAR_EXPRESSION ignores the exit code (and WILL_FAIL takes any failure), so a program
# that printed the right line and then crashed, or had a sanitizer finding on its way out, would pass.
#
#   cmake [-DEXPECT_EXIT=0] [-DPATTERN=<regex>] [-DERROR_PATTERN=<regex>] -P RunChecked.cmake -- <program> <args...>
#
# PATTERN is matched against the program's standard output, ERROR_PATTERN against its standard error.
cmake_minimum_required(VERSION 3.22)

if(NOT DEFINED EXPECT_EXIT)
    set(EXPECT_EXIT 0)
endif()

set(_command "")
set(_found_separator FALSE)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(_i RANGE 1 ${_last})
    if(_found_separator)
        string(REPLACE ";" "\\;" _argument "${CMAKE_ARGV${_i}}")
        list(APPEND _command "${_argument}")
    elseif("${CMAKE_ARGV${_i}}" STREQUAL "--")
        set(_found_separator TRUE)
    endif()
endforeach()
if(NOT _command)
    message(FATAL_ERROR "RunChecked.cmake: no program given after --")
endif()

execute_process(COMMAND ${_command} RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _errors)
message("${_output}${_errors}")

if(NOT "${_result}" STREQUAL "${EXPECT_EXIT}")
    message(FATAL_ERROR "exited with ${_result}, expected ${EXPECT_EXIT}")
endif()
if(DEFINED PATTERN AND NOT _output MATCHES "${PATTERN}")
    message(FATAL_ERROR "the standard output does not match: ${PATTERN}")
endif()
if(DEFINED ERROR_PATTERN AND NOT _errors MATCHES "${ERROR_PATTERN}")
    message(FATAL_ERROR "the standard error does not match: ${ERROR_PATTERN}")
endif()
