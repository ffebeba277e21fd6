# The driver module: libqorpcx.so natively, QORPCX.dll on Windows. Its
# exports are those of QORPCX.def on both builds: the Linux version script is
# generated from the .def, so one list rules both.
file(GLOB QOR_DRIVER_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/driver/*.cpp
  ${PROJECT_SOURCE_DIR}/document/*.cpp
  ${PROJECT_SOURCE_DIR}/codec/*.cpp
  ${PROJECT_SOURCE_DIR}/io/*.cpp)

set(QOR_DRIVER_DEF ${PROJECT_SOURCE_DIR}/QORPCX.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QOR_DRIVER_DEF})

# The export names of the .def, in its order.
file(STRINGS ${QOR_DRIVER_DEF} _def_lines)
set(QOR_DRIVER_EXPORTS "")
foreach(_line IN LISTS _def_lines)
  if(_line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+@[0-9]+")
    list(APPEND QOR_DRIVER_EXPORTS ${CMAKE_MATCH_1})
  endif()
endforeach()

# The public headers (include/qorpcx): C99 and C++, all a host needs.
add_library(qorpcx_headers INTERFACE)
target_include_directories(qorpcx_headers INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

# The driver's objects, shared by the module and by the unit tests that reach
# layers without an entry point of their own.
add_library(qorpcx_core OBJECT ${QOR_DRIVER_SOURCES})
target_include_directories(qorpcx_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qorpcx_core PUBLIC qorpcx_headers qortiffn qorlocn qorwin32 qor_boost)
qor_warnings(qorpcx_core)

add_library(qorpcx_driver SHARED $<TARGET_OBJECTS:qorpcx_core>)
target_link_libraries(qorpcx_driver PUBLIC qorpcx_headers PRIVATE qortiffn qorlocn qorwin32 qor_boost)
qor_warnings(qorpcx_driver)

if(WIN32)
  set_target_properties(qorpcx_driver PROPERTIES OUTPUT_NAME QORPCX PREFIX "")
  target_sources(qorpcx_driver PRIVATE ${QOR_DRIVER_DEF})
else()
  set(_symbols "")
  foreach(_name IN LISTS QOR_DRIVER_EXPORTS)
    string(APPEND _symbols "    ${_name};\n")
  endforeach()
  set(QOR_DRIVER_MAP ${CMAKE_BINARY_DIR}/qorpcx.map)
  # Written only when it changes, so that a reconfigure does not relink.
  set(_map_text "{\n  global:\n${_symbols}  local: *;\n};\n")
  if(EXISTS ${QOR_DRIVER_MAP})
    file(READ ${QOR_DRIVER_MAP} _old_map)
  endif()
  if(NOT _old_map STREQUAL _map_text)
    file(WRITE ${QOR_DRIVER_MAP} "${_map_text}")
  endif()
  # libqorpcx.so.1 -> libqorpcx.so.1.0.0; hosts load it as libqorpcx.so.
  set_target_properties(qorpcx_driver PROPERTIES OUTPUT_NAME qorpcx LINK_DEPENDS ${QOR_DRIVER_MAP}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_link_options(qorpcx_driver PRIVATE "-Wl,--version-script=${QOR_DRIVER_MAP}" "-Wl,--no-undefined")
endif()
