# Start-up like a static binary. The dynamic loader spends most of a dynamically linked plugin's
# start relocating libstdc++, RE2 and yaml-cpp, for a handshake that takes a millisecond. So the
# release executable takes the C++ runtime and every library that Debian ships as a static archive
# into itself, and at start only the C library is loaded; libcurl and libzip are still opened with
# dlopen by the commands that need them.
#
# Sanitized builds keep dynamic linking: AddressSanitizer replaces the allocator of the shared
# C++ runtime and does not support a static one.

if(SDKGEN_SANITIZE)
  set(sdkgen_static_default OFF)
else()
  set(sdkgen_static_default ON)
endif()
option(SDKGEN_STATIC_LINK "Link the C++ runtime, RE2, yaml-cpp and zlib statically" ${sdkgen_static_default})

# Makes the imported library TARGET link the static archive ARCHIVE (a file name such as
# libre2.a, looked up where the linker looks) in place of its shared library. Without the archive
# the target stays as it is.
function(sdkgen_link_archive target archive)
  if(NOT SDKGEN_STATIC_LINK OR NOT TARGET ${target})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "SDKGEN_ARCHIVE_${archive}" variable)
  find_library(${variable} NAMES ${archive})
  if(NOT ${variable})
    message(STATUS "No ${archive}: ${target} stays a shared library")
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    # pkg-config's targets name their libraries by full path.
    get_target_property(libraries ${target} INTERFACE_LINK_LIBRARIES)
    string(REGEX REPLACE "\\.a$" "" stem "${archive}")
    list(TRANSFORM libraries REPLACE "^.*/${stem}\\.so$" "${${variable}}")
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${libraries}")
  else()
    set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION "${${variable}}")
    foreach(config IN ITEMS RELEASE DEBUG RELWITHDEBINFO MINSIZEREL NOCONFIG)
      set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION_${config} "${${variable}}")
    endforeach()
  endif()
endfunction()

# Where lld is at hand, the release link uses it: it leaves out libm, which only code that
# --gc-sections drops refers to, and it lays the functions that start-up runs
# (cmake/startup_order.txt, written by tools/startup_order.py) side by side, each in its own
# section, so that start-up faults in a few stretches of code instead of nearly all of them.
# Without lld, GNU ld packs the relative relocations (DT_RELR) at least.
find_program(SDKGEN_LLD NAMES ld.lld)
if(SDKGEN_STATIC_LINK AND SDKGEN_LLD)
  add_compile_options(-ffunction-sections)
endif()

# The C++ runtime of EXECUTABLE comes from the static archives of GCC. Sections that nothing
# refers to are left out: a smaller file maps in fewer pages at start.
function(sdkgen_static_runtime executable)
  if(NOT SDKGEN_STATIC_LINK)
    return()
  endif()
  target_link_options(${executable} PRIVATE -static-libstdc++ -static-libgcc LINKER:--gc-sections)
  set(order ${CMAKE_SOURCE_DIR}/cmake/startup_order.txt)
  if(SDKGEN_LLD)
    target_link_options(${executable} PRIVATE -fuse-ld=lld
      LINKER:--symbol-ordering-file=${order} LINKER:--no-warn-symbol-ordering)
    set_property(TARGET ${executable} APPEND PROPERTY LINK_DEPENDS ${order})
  else()
    # GNU ld packs the relative relocations only where the C library reads the packed form; an
    # older ld only warns about the option.
    target_link_options(${executable} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
endfunction()
