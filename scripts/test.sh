#!/usr/bin/env bash
# Builds both targets and the sanitized native builds, and runs every test.
#
#   native  build/native  Linux x86_64, tests run directly
#   win32   build/win32   32-bit Windows (mingw-w64), tests run under Wine
#   asan    build/asan    native with clang, AddressSanitizer (leak checks on)
#                         and UndefinedBehaviorSanitizer (with its check of
#                         calls through mistyped function pointers)
#   tsan    build/tsan    native with GCC and ThreadSanitizer
#   release build/release native Release build, as a packager makes it, for
#                         /usr: every test, among them the install into a
#                         throwaway prefix and the .deb
#
# Installs whatever Debian packages are missing first. Every build is always
# attempted; the exit status is non-zero when any fails to build or has a
# failing test.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib.sh

bash scripts/setup.sh all || exit 1

declare -A result
builds=()
passed=0
failed=0
status=0

# Runs ctest in $1 and adds its counts to the totals.
run_tests() {
  local dir=$1 name=$2 log rc line
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j2 --timeout 600 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  # "100% tests passed, 0 tests failed out of 12"
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    local f=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    passed=$((passed + total - f))
    failed=$((failed + f))
    result[$name]="$((total - f)) passed, $f failed"
  else
    result[$name]="no test results"
  fi
  if [ "$rc" -ne 0 ]; then
    result[$name]+=" (ctest exit $rc)"
    status=1
  fi
}

# build_and_test NAME DIR [cmake args...]
build_and_test() {
  local name=$1 dir=$2 start=$SECONDS built
  shift 2
  builds+=("$name")
  section "$name build"
  if ! { qor_configure "$dir" "$@" && qor_build "$dir"; }; then
    result[$name]="build failed"
    status=1
    return
  fi
  built=$SECONDS
  section "$name tests"
  [ "$name" = win32 ] && qor_wine_start
  run_tests "$dir" "$name"
  [ "$name" = win32 ] && qor_wine_stop
  result[$name]+=" (build $((built - start)) s, tests $((SECONDS - built)) s)"
}

build_and_test native build/native
build_and_test win32 build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The sanitizers' options and suppressions come with the build
# (cmake/sanitize.cmake): ctest sets them for every test.
build_and_test asan build/asan -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQOR_SANITIZE=address,undefined
build_and_test tsan build/tsan -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DQOR_SANITIZE=thread
# The build type given last wins over the scripts' default.
build_and_test release build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQOR_BUILD_TESTS=ON

section "summary"
for name in "${builds[@]}"; do
  echo "$name: ${result[$name]}"
done
echo "total: $passed passed, $failed failed"
exit "$status"
