# qor_driver_bench: the whole host path (driver, codec, qorpcx) against the
# peers; native only, since it runs them and the qorpcx program.
if(NOT WIN32)
  add_executable(qor_driver_bench ${CMAKE_CURRENT_LIST_DIR}/driver_bench.cpp)
  target_link_libraries(qor_driver_bench PRIVATE qorcore)
  target_compile_definitions(qor_driver_bench PRIVATE QORPCX_EXE="$<TARGET_FILE:qorpcx>")
  add_dependencies(qor_driver_bench qorpcx)
  qor_warnings(qor_driver_bench)
endif()
