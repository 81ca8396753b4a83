# cmake -DCOMPILER=... "-DOPTIONS=..." -DSOURCE_DIR=... -DCASES=... -P check_thread_safety.cmake
# Compiles thread_safety_cases.cpp with the build's own compile options:
# the sound uses must compile without a diagnostic, each wrong one must be
# reported by the thread-safety analysis (as an error or, without -Werror,
# a warning).
cmake_minimum_required(VERSION 3.25)
set(compile ${COMPILER} -std=c++20 -fsyntax-only ${OPTIONS} -I${SOURCE_DIR}
            ${SOURCE_DIR}/tests/base/thread_safety_cases.cpp)
execute_process(COMMAND ${compile} RESULT_VARIABLE status ERROR_VARIABLE diagnostics)
if(NOT status EQUAL 0 OR NOT diagnostics STREQUAL "")
  message(FATAL_ERROR "the sound uses draw a diagnostic:\n${diagnostics}")
endif()
foreach(case IN LISTS CASES)
  execute_process(COMMAND ${compile} -DVO_CASE_${case} RESULT_VARIABLE status ERROR_VARIABLE diagnostics)
  if(NOT diagnostics MATCHES "\\[-W(error,-W)?thread-safety")
    message(FATAL_ERROR "${case}: not reported by the thread-safety analysis:\n${diagnostics}")
  endif()
endforeach()
