# What `cmake --install` puts where (the Linux build):
#
#   <libdir>/libqorpcx.so.1.0.0          the driver, SONAME libqorpcx.so.1,
#   <libdir>/libqorpcx.so(.1)            and the name a program links with
#   <libdir>/qorpcx/                     the stand-in host libraries under
#                                        their generic names (libqortiffn.so,
#                                        libqorwin32.so, libwininet.so, ...),
#                                        private to this package, and
#                                        libqorpcx.so, a link to the driver,
#                                        and libqorpcx-formats.so, the TIFF,
#                                        PDF and JPEG code the command loads
#                                        when it needs it
#   <bindir>/qorpcx                      the command-line host
#   <includedir>/qorpcx/                 the public headers
#   <libdir>/libqorpcx-image.so.1.0.0    the pixel library, where it is built
#   <libdir>/pkgconfig/                  pkg-config: qorpcx, qorpcx-image
#   <libdir>/cmake/QORPCX/               find_package(QORPCX) (or qorpcx):
#                                        QORPCX::driver, QORPCX::image,
#                                        QORPCX::hostcore
#   <mandir>/man1/qorpcx.1, the bash completion, the README
#
# <libdir> is fixed when the build is configured (GNUInstallDirs):
# lib/<multiarch> for the prefix /usr, lib for any other; `cmake --install
# --prefix` keeps it.
#
# Each file belongs to the component of the Debian package that carries it
# (cmake/package.cmake): runtime (libqorpcx1: the driver, the pixel library,
# the host libraries), dev (libqorpcx-dev), tool (qorpcx: the command, its
# manual page and completion) and python (python3-qorpcx, python/).
#
# Modules are loaded by name from the directory of the Win32 layer
# (libqorwin32.so), so the driver's link in the private directory is what
# the host finds when it loads "QORPCX", and the RAM module and the internet
# library are found beside it. Every run path is relative ($ORIGIN), so the
# tree works from any prefix it is copied to. The installed targets are
# linked with their install run paths, which serve the build tree as well:
# CMake's rewriting at install time would pad the build tree's run paths
# with an empty entry, which the loader takes for the current directory.
# The test hooks of the host core
# library stay in the build tree: the installed build has none
# (host/qortiffn).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QOR_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/qorpcx)
set(QOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QORPCX)

# A run path from `from` (a directory under the prefix) to `to`.
function(qor_origin_path out from to)
  file(RELATIVE_PATH _rel ${CMAKE_INSTALL_PREFIX}/${from} ${CMAKE_INSTALL_PREFIX}/${to})
  if(_rel STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${_rel}" PARENT_SCOPE)
  endif()
endfunction()
qor_origin_path(_lib_to_private ${CMAKE_INSTALL_LIBDIR} ${QOR_INSTALL_PRIVATE_LIBDIR})
qor_origin_path(_bin_to_private ${CMAKE_INSTALL_BINDIR} ${QOR_INSTALL_PRIVATE_LIBDIR})

# The host libraries, in the private directory, find each other beside them.
set(_host_libraries qorwin32 qorlocn qorramn)
if(TARGET qortiffn_dist)
  list(APPEND _host_libraries qortiffn_dist)
else()
  list(APPEND _host_libraries qortiffn)
endif()
if(TARGET wininet)
  list(APPEND _host_libraries wininet)
endif()
set_target_properties(${_host_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS ${_host_libraries}
  LIBRARY DESTINATION ${QOR_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime NAMELINK_SKIP)

# The formats module beside them, found as they are: by the program that
# loads it, whose core it calls, and through the system's search for
# libtiff, qpdf and libjpeg.
if(TARGET qorpcx_formats)
  set_target_properties(qorpcx_formats PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS qorpcx_formats LIBRARY DESTINATION ${QOR_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime)
endif()

# The driver in the public directory, its libraries in the private one. The
# second entry serves the driver loaded through its link in the private
# directory, whose $ORIGIN is that directory, and the build tree, where
# every module lies in bin.
set_target_properties(qorpcx_driver PROPERTIES
  INSTALL_RPATH "${_lib_to_private};$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
if(EXISTS ${PROJECT_SOURCE_DIR}/include/qorpcx)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qorpcx DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
endif()
install(TARGETS qorpcx_driver LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
file(RELATIVE_PATH _private_to_lib ${CMAKE_INSTALL_PREFIX}/${QOR_INSTALL_PRIVATE_LIBDIR}
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" _private_to_lib "${_private_to_lib}")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
file(CREATE_LINK ${_private_to_lib}/libqorpcx.so.${PROJECT_VERSION_MAJOR}
  ${CMAKE_BINARY_DIR}/install-links/libqorpcx.so SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install-links/libqorpcx.so DESTINATION ${QOR_INSTALL_PRIVATE_LIBDIR}
  COMPONENT runtime)

# The pixel library beside the driver, public and versioned like it; it
# loads the driver as the program does.
if(TARGET qorpcx_image)
  set_target_properties(qorpcx_image PROPERTIES
    INSTALL_RPATH "${_lib_to_private};$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS qorpcx_image LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
endif()

if(TARGET qorpcx)
  # $ORIGIN also: the build tree's program, or a copy of it, beside its
  # libraries.
  set_target_properties(qorpcx PROPERTIES INSTALL_RPATH "${_bin_to_private};$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS qorpcx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

# Written by hand beside the program's sources when they exist.
if(EXISTS ${PROJECT_SOURCE_DIR}/host/app/qorpcx.1)
  # Manual pages go in compressed, with no name or time stamp in the gzip
  # header, so that two builds give the same package.
  find_program(QOR_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/qorpcx.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${QOR_GZIP} ${PROJECT_SOURCE_DIR}/host/app/qorpcx.1
            ${CMAKE_BINARY_DIR}/man/qorpcx.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/host/app/qorpcx.1
    VERBATIM)
  add_custom_target(qorpcx_man ALL DEPENDS ${CMAKE_BINARY_DIR}/man/qorpcx.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/qorpcx.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/host/app/qorpcx.bash-completion)
  install(FILES ${PROJECT_SOURCE_DIR}/host/app/qorpcx.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qorpcx COMPONENT tool)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qorpcx COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/host/app/info.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qorpcx COMPONENT tool)

# pkg-config and the CMake package, both relocatable: they find the prefix
# from where they lie. A program linked through pkg-config starts with no
# variable set: outside /usr, whose libraries the loader finds by itself
# (ldconfig), its Libs carry a run path to the library directory. Which of
# the two the prefix needs is known only when it is installed.
file(RELATIVE_PATH QOR_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QOR_PC_TO_PREFIX "${QOR_PC_TO_PREFIX}")
set(_pc_names qorpcx)
if(TARGET qorpcx_image)
  list(APPEND _pc_names qorpcx-image)
endif()
foreach(_pc IN LISTS _pc_names)
  set(QOR_PC_RPATH "")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${_pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/system/${_pc}.pc @ONLY)
  set(QOR_PC_RPATH " -Wl,-rpath,\${libdir}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${_pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/prefix/${_pc}.pc @ONLY)
endforeach()
list(TRANSFORM _pc_names APPEND .pc)
install(CODE "set(_qor_pc_built \"${CMAKE_BINARY_DIR}/pkgconfig\")
set(_qor_pc_names \"${_pc_names}\")
set(_qor_pc_destination \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")" COMPONENT dev)
install(CODE [[
  string(REGEX REPLACE "/+$" "" _qor_prefix "${CMAKE_INSTALL_PREFIX}")
  if(_qor_prefix STREQUAL "/usr" OR _qor_prefix STREQUAL "")
    set(_qor_pc_kind system)
  else()
    set(_qor_pc_kind prefix)
  endif()
  list(TRANSFORM _qor_pc_names PREPEND "${_qor_pc_built}/${_qor_pc_kind}/")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${_qor_pc_destination}" TYPE FILE FILES ${_qor_pc_names})
]] COMPONENT dev)

# The package's imported targets are written by hand (cmake/QORPCXConfig.cmake.in):
# an exported driver would bring the private host libraries in as targets.
set(QOR_DRIVER_FILE libqorpcx.so.${PROJECT_VERSION})
set(QOR_DRIVER_SONAME libqorpcx.so.${PROJECT_VERSION_MAJOR})
if(TARGET qorpcx_image)
  set(QOR_HAS_IMAGE ON)
else()
  set(QOR_HAS_IMAGE OFF)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QORPCXConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake-package/QORPCXConfig.cmake
  INSTALL_DESTINATION ${QOR_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake-package/QORPCXConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
# find_package(qorpcx), spelt as the pkg-config module is, finds the same
# package: CMake matches the directory's name in any case, but not the file's.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/cmake-package/qorpcx-config.cmake
  CONTENT "include(\"\${CMAKE_CURRENT_LIST_DIR}/QORPCXConfig.cmake\")\n" @ONLY)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/cmake-package/qorpcx-config-version.cmake
  CONTENT "include(\"\${CMAKE_CURRENT_LIST_DIR}/QORPCXConfigVersion.cmake\")\n" @ONLY)
install(FILES
  ${CMAKE_BINARY_DIR}/cmake-package/QORPCXConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake-package/QORPCXConfigVersion.cmake
  ${CMAKE_BINARY_DIR}/cmake-package/qorpcx-config.cmake
  ${CMAKE_BINARY_DIR}/cmake-package/qorpcx-config-version.cmake
  DESTINATION ${QOR_INSTALL_CMAKEDIR} COMPONENT dev)
