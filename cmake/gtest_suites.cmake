# One ctest entry per GoogleTest suite: `sdkgen_gtest_suites(<target> [PREFIX p] TIMEOUT s
# [PROPERTIES ...])` runs each suite of the test executable as `<target> --gtest_filter=Suite.*`,
# named "<prefix><suite>" (the prefix defaults to "<target>."). A suite's tests share one process:
# each process under the sanitizers costs about a tenth of a second before and after its tests,
# which, for some six hundred tests of a few milliseconds each, was most of a test run. TIMEOUT is
# per test; a suite gets it once for each of its tests. The suites are read from the executable
# each time it is linked, as gtest_discover_tests does with tests.
set(SDKGEN_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/list_gtest_suites.cmake)

function(sdkgen_gtest_suites target)
  cmake_parse_arguments(S "" "PREFIX;TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT DEFINED S_PREFIX)
    set(S_PREFIX "${target}.")
  endif()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt)
  get_target_property(listed ${target} SDKGEN_SUITES_LISTED)
  if(NOT listed)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DOUT=${list_file}
              -P ${SDKGEN_LIST_SUITES_SCRIPT}
      VERBATIM)
    set_target_properties(${target} PROPERTIES SDKGEN_SUITES_LISTED TRUE)
  endif()

  # The properties, each value quoted as it stands, for the file that ctest reads.
  set(properties "")
  foreach(value IN LISTS S_PROPERTIES)
    string(APPEND properties " [==[${value}]==]")
  endforeach()
  set(PREFIX "${S_PREFIX}")
  set(TIMEOUT "${S_TIMEOUT}")
  set(PROPERTIES "${properties}")
  set(LIST_FILE "${list_file}")
  string(CONFIGURE [===[
set(exe [==[$<TARGET_FILE:@target@>]==])
if(NOT EXISTS [==[@LIST_FILE@]==])
  add_test([==[@PREFIX@NOT_BUILT]==] [==[@PREFIX@NOT_BUILT]==])
  return()
endif()
file(STRINGS [==[@LIST_FILE@]==] entries)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^([^ ]+) ([0-9]+)$")
    math(EXPR timeout "${CMAKE_MATCH_2} * @TIMEOUT@")
    add_test("@PREFIX@${CMAKE_MATCH_1}" "${exe}" "--gtest_filter=${CMAKE_MATCH_1}.*")
    set_tests_properties("@PREFIX@${CMAKE_MATCH_1}" PROPERTIES TIMEOUT ${timeout}@PROPERTIES@)
  endif()
endforeach()
]===] content @ONLY)
  string(MAKE_C_IDENTIFIER "${S_PREFIX}" name)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
