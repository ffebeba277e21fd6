# Sanitized builds: QOR_SANITIZE lists the sanitizers every target of the
# tree is compiled and linked with (GoogleTest included), e.g.
# "address,undefined" or "thread". Included from the top-level list before
# any target exists, so that the directory-wide options reach them all.
#
# Errors stop the program (-fno-sanitize-recover), so a finding fails its
# test instead of scrolling past in the log.
#
# With clang, "undefined" also brings "function": a call through a function
# pointer whose type differs from the function's own. The check spans
# modules (the caller's type is compared with the callee's by name), so the
# callee must be built with it too, which every module here is.
#
# Our shared modules are linked with --no-undefined, which clang's default
# of a sanitizer runtime linked into the program alone would break; with
# clang the runtime is therefore a shared library that every module names,
# found through a run path to clang's runtime directory. GCC links its
# shared runtimes that way by default.
string(REPLACE "," ";" _sanitizers "${QOR_SANITIZE}")
set(_flags "-fsanitize=${QOR_SANITIZE}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND "undefined" IN_LIST _sanitizers)
  string(APPEND _flags ",function")
endif()

add_compile_options(${_flags} -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(${_flags})

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if("thread" IN_LIST _sanitizers)
    # clang 14's shared ThreadSanitizer runtime crashes before main on the
    # kernels we build on, and its static one cannot serve modules linked
    # with --no-undefined.
    message(FATAL_ERROR "QOR_SANITIZE=thread: build with GCC, whose shared runtime works")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
    OUTPUT_VARIABLE _runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_link_options(-shared-libsan "-Wl,-rpath,${_runtime_dir}")
endif()

# The options every sanitized test runs with, set in ctest's environment
# whenever it reads this build's tests, so that a run by hand gets them
# too. Options the caller has already set come after ours and win.
set(QOR_LSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/sanitize/lsan.supp)
set(QOR_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/sanitize/tsan.supp)
set(_options
  "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  "LSAN_OPTIONS=suppressions=${QOR_LSAN_SUPPRESSIONS}:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=suppressions=${QOR_TSAN_SUPPRESSIONS}:halt_on_error=1:second_deadlock_stack=1")
set(_script "# Generated: the sanitizers' options for this build's tests.\n")
foreach(_option IN LISTS _options)
  string(REGEX MATCH "^[A-Z_]+" _name "${_option}")
  string(LENGTH "${_name}=" _skip)
  string(SUBSTRING "${_option}" ${_skip} -1 _value)
  string(APPEND _script
    "if(DEFINED ENV{${_name}})\n  set(ENV{${_name}} \"${_value}:\$ENV{${_name}}\")\n"
    "else()\n  set(ENV{${_name}} \"${_value}\")\nendif()\n")
endforeach()
find_program(QOR_SYMBOLIZER NAMES llvm-symbolizer llvm-symbolizer-14
  HINTS /usr/lib/llvm-14/bin)
if(QOR_SYMBOLIZER)
  string(APPEND _script "set(ENV{ASAN_SYMBOLIZER_PATH} \"${QOR_SYMBOLIZER}\")\n")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/sanitizer_options.cmake "${_script}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_BINARY_DIR}/sanitizer_options.cmake)
