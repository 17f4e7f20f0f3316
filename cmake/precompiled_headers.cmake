# Precompiled headers. Most of a compile here is spent reading the same large headers again in
# every file: nlohmann-json, GoogleTest and GoogleMock, the standard library. Each family of
# targets with the same flags reads them once, into one precompiled header that its targets share
# (REUSE_FROM). SDKGEN_PCH=OFF builds without them, which shows a file that forgot an include.

option(SDKGEN_PCH "Precompile the heavy third-party and standard headers" ON)

# Makes the object library NAME hold a precompiled header of HEADERS, compiled with the usage
# requirements of LIBS and the project's warnings (cmake/warnings.cmake), the same flags as the
# targets that reuse it.
function(sdkgen_pch_holder name)
  cmake_parse_arguments(P "" "" "LIBS;HEADERS" ${ARGN})
  set(anchor ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// The translation unit that builds the precompiled header ${name}.\n")
  add_library(${name} OBJECT ${anchor})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(SDKGEN_PCH)
    target_precompile_headers(${name} PRIVATE ${P_HEADERS})
  endif()
endfunction()

# TARGET compiles with HOLDER's precompiled header.
function(sdkgen_use_pch target holder)
  if(SDKGEN_PCH)
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endif()
endfunction()
