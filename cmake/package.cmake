# The Debian package: `cpack -G DEB` in a build directory (configured with
# -DCMAKE_INSTALL_PREFIX=/usr for Debian's own library directory) packs what
# `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorpcx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QORPCX")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PCX and DCX file-format driver, its host libraries and the qorpcx tool")
set(CPACK_PACKAGE_DESCRIPTION
  "The PCX/DCX driver module a host loads, the host libraries it runs with, the qorpcx command-line host, and the headers, pkg-config file and CMake package for building against it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QORPCX maintainers <qorpcx@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the binaries link (the private directory
# holds our own), and a shlibs file with the ldconfig trigger for the driver.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/bin/dist)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

include(CPack)
