# `cmake --install` and the Debian package (scripts/package runs CPack): the plugin executable
# alone, in a folder of its own under lib, where the host is told to find it
# (`nimbra plugin install /usr/lib/orvane-sdk-gen/orvane-sdk-gen`).
install(TARGETS orvane-sdk-gen RUNTIME DESTINATION lib/orvane-sdk-gen)

set(SDKGEN_PACKAGE_MAINTAINER "orvane-sdk-gen developers <sdk-gen@orvane.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME orvane-sdk-gen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SDK plugin for the nimbra cloud command line")
set(CPACK_PACKAGE_DESCRIPTION
    "Generates client SDKs (Android, iOS / Swift, Swift server) from OpenAPI definitions through the platform's SDK generation service, validates definitions and lists the apps of a space: the commands of the namespace sdk of nimbra.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SDKGEN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The C library's version comes from the executable (dpkg-shlibdeps). libcurl and libzip are
# opened with dlopen by the commands that need them, so no tool can see them: they are named here,
# by the packages that ship the SONAMEs the plugin opens.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian names a library's package after its SONAME: libcurl.so.4 is in libcurl4.
set(sdkgen_opened_packages)
foreach(soname IN ITEMS ${SDKGEN_CURL_SONAME} ${SDKGEN_ZIP_SONAME})
  string(REGEX REPLACE "^(lib[a-z]+)\\.so\\.([0-9]+)$" "\\1\\2" package "${soname}")
  list(APPEND sdkgen_opened_packages ${package})
endforeach()
list(JOIN sdkgen_opened_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
