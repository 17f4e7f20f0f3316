# libcurl and libzip are opened with dlopen, by the file name the dynamic loader knows them by:
# the SONAME recorded in the shared library that their development package installs
# (libcurl.so → libcurl.so.4). It is read here, when the build is configured, so the plugin
# opens the library whose headers it was compiled against; a new ABI of either library
# changes the name with it.

# Sets VARIABLE to the SONAME of lib<NAME>.so, taken from LIBRARIES (the full paths that
# pkg_check_modules reports in <PREFIX>_LINK_LIBRARIES).
function(sdkgen_read_soname variable name libraries)
  set(library ${libraries})
  list(FILTER library INCLUDE REGEX "/lib${name}\\.so$")
  if(NOT library)
    message(FATAL_ERROR "No shared library lib${name}.so among: ${libraries}")
  endif()
  list(GET library 0 library)
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "objdump is needed to read the SONAME of ${library}")
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
    OUTPUT_VARIABLE dump ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT dump MATCHES "SONAME[ \t]+([^ \t\r\n]+)")
    message(FATAL_ERROR "Cannot read the SONAME of ${library}: ${error}")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
  # An upgraded development package configures the build again.
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${library})
endfunction()
