# Run after a test executable is linked: asks it for its tests (--gtest_list_tests) and writes
# one line per test suite, "<suite> <number of tests>", to OUT. Called as
#   cmake -DEXE=<executable> -DOUT=<file> -P list_gtest_suites.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()
# A parameterized test is followed by "  # GetParam() = ...", which may hold anything; a suite's
# own name is a C++ identifier with an optional "Prefix/" and "/N".
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
    if(suite AND count GREATER 0)
      string(APPEND suites "${suite} ${count}\n")
    endif()
    set(suite "${CMAKE_MATCH_1}")
    set(count 0)
  elseif(suite AND line MATCHES "^  [A-Za-z_]")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(suite AND count GREATER 0)
  string(APPEND suites "${suite} ${count}\n")
endif()
if(suites STREQUAL "")
  message(FATAL_ERROR "${EXE} lists no tests:\n${listing}")
endif()
# Whole or not at all: ctest may read the file while a build is interrupted.
file(WRITE "${OUT}.tmp" "${suites}")
file(RENAME "${OUT}.tmp" "${OUT}")
