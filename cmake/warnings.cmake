# One warning list for everything built here: the plugin, the tools, the tests and the benchmarks.
# It is applied once, below, to the folder that includes this file and every folder under it.
# Warnings stop the build only when SDKGEN_WERROR is on (scripts/test turns it on): a user's
# compiler, newer than ours, may warn about code that is fine, and must still build the plugin.

option(SDKGEN_WERROR "Treat compiler warnings as errors" OFF)

set(SDKGEN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2)
# GCC 12 reports false -Wrestrict, -Wstringop-overflow, -Wstringop-overread and -Warray-bounds
# errors inside libstdc++'s string copies at -O2/-O3, where the precompiled header or a unity batch
# changes what is inlined. The sanitized build checks the same copies when the tests run.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND SDKGEN_WARNINGS -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread
       -Wno-array-bounds)
endif()
# clang flags std::stable_sort of libstdc++ 12 as deprecated (its temporary buffer), inside the
# system header, wherever a file sorts stably.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND SDKGEN_WARNINGS -Wno-deprecated-declarations)
endif()
if(SDKGEN_WERROR)
  list(APPEND SDKGEN_WARNINGS -Werror)
endif()

# Every target defined after this, in the including folder and below: the precompiled-header
# holders get the same flags as the targets that reuse their headers (-Winvalid-pch).
add_compile_options(${SDKGEN_WARNINGS})
