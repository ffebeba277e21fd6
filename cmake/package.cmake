# The Debian packages: `cpack -G DEB` in a build directory (configured with
# -DCMAKE_INSTALL_PREFIX=/usr for Debian's own library directory) packs what
# `cmake --install` installs, under /usr, one package per install component
# (cmake/install.cmake):
#
#   libqorpcx1      runtime   the driver, the pixel library, the host
#                             libraries they run with, the formats module
#                             the command loads for TIFF, PDF and JPEG
#   libqorpcx-dev   dev       headers, the .so links, pkg-config, CMake
#   qorpcx          tool      the command, its manual page and completion
#   python3-qorpcx  python    the Python package and its Pillow plugin
#
# Each package carries its copyright file and changelog
# (packaging/debian/); lintian passes them at its default level.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorpcx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QORPCX developers")
set(CPACK_PACKAGE_CONTACT "QORPCX developers <dev@qorpcx.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
if(QOR_INSTALL_PYTHON AND TARGET qorpcx_image)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE qorpcx)
# A packager may name themselves: -DCPACK_DEBIAN_PACKAGE_MAINTAINER="Name <address>".
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QORPCX developers <dev@qorpcx.org>")
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The packages of one build go together: the private host libraries have no
# SONAME version, so the command and the Python package take the very
# runtime they were built with.
set(_runtime_exact "libqorpcx1 (= ${PROJECT_VERSION})")

# Extended descriptions: lines under 80 columns.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqorpcx1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "PCX and DCX file-format driver and pixel library
The PCX/DCX driver module a host loads, the stand-in host libraries it
runs with, and libqorpcx-image, the C library that reads and writes PCX
and DCX documents as pixels.")
# Dependencies from the libraries the binaries link (the private directory
# holds our own). The shlibs file declares the driver and the pixel
# library, the private libraries having no SONAME version. ldconfig runs
# through dpkg's trigger, with no maintainer script: CPack writes a postinst
# and a postrm that call ldconfig (which lintian reports) for a package of
# libraries under /usr/lib unless the package names its own, and names that
# lead to no file keep both out of the package (tests/install/deb_test.sh
# checks that it has none).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(_shlibs "libqorpcx ${PROJECT_VERSION_MAJOR} libqorpcx1 (>= ${PROJECT_VERSION})\n")
if(TARGET qorpcx_image)
  string(APPEND _shlibs "libqorpcx-image ${PROJECT_VERSION_MAJOR} libqorpcx1 (>= ${PROJECT_VERSION})\n")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/debian/shlibs CONTENT "${_shlibs}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/debian/shlibs ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
  ${CMAKE_BINARY_DIR}/debian/none/postinst ${CMAKE_BINARY_DIR}/debian/none/postrm)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqorpcx-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_runtime_exact}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "PCX and DCX file-format driver and pixel library: development files
The C headers of the QORPCX driver and of libqorpcx-image, their .so
links, pkg-config files (qorpcx, qorpcx-image) and the CMake package
(find_package(QORPCX)).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME qorpcx)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${_runtime_exact}")
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "PCX and DCX documents on the command line
qorpcx writes images as PCX and DCX documents, shows what their pages hold,
exports pages to PNG, Netpbm, TIFF and PDF, adds, replaces and deletes
pages of a DCX, and checks written pages against the document's.")

# The Python package is pure Python but names the library directory of
# the architecture it was built for.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qorpcx)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-cffi, ${_runtime_exact}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-pil)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "PCX and DCX documents as pixels from Python
The Python package qorpcx over libqorpcx-image: pages read as gray, RGB
or palette indices, documents written from rows, TIFF and PDF exports,
and a Pillow plugin that reads PCX and DCX and writes DCX.")

# The copyright file and the changelog, in every package's documentation
# directory; a prefix install leaves them out.
find_program(QOR_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${QOR_GZIP} ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
          ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  VERBATIM)
add_custom_target(qorpcx_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${_component} _upper)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
    COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
