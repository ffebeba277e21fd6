# The Debian package: `cpack -G DEB` in a build directory (configured with
# -DCMAKE_INSTALL_PREFIX=/usr for Debian's own library directory) packs what
# `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorpcx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QORPCX")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PCX and DCX file-format driver, its host libraries and the qorpcx tool")
# Lines of the extended description stay under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "The PCX/DCX driver module a host loads, the host libraries it runs
with, the qorpcx command-line host, and the headers, pkg-config file and
CMake package for building against it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A packager names themselves: -DCPACK_DEBIAN_PACKAGE_MAINTAINER="Name <address>".
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QORPCX maintainers <qorpcx@localhost>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the binaries link (the private directory
# holds our own). The shlibs file declares the driver and the pixel library,
# the private libraries having no SONAME version; ldconfig runs through
# dpkg's trigger (and from the maintainer scripts CPack writes).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/bin/dist)
set(_shlibs "libqorpcx ${PROJECT_VERSION_MAJOR} qorpcx (>= ${PROJECT_VERSION})\n")
if(TARGET qorpcx_image)
  string(APPEND _shlibs "libqorpcx-image ${PROJECT_VERSION_MAJOR} qorpcx (>= ${PROJECT_VERSION})\n")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/debian/shlibs CONTENT "${_shlibs}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/debian/shlibs ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The Python package needs Python and cffi; Pillow only for its plugin.
if(QOR_INSTALL_PYTHON AND TARGET qorpcx_image)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-cffi")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pil")
endif()

include(CPack)
