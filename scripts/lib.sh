# Shared by the top-level scripts: configuring and building into build/<name>,
# and a throwaway Wine environment for the Windows build's tests.
# Sourced, not run.

# Optimised with debug information; every build type builds without warnings,
# and here warnings are errors (QOR_WERROR).
QOR_BUILD_TYPE=${QOR_BUILD_TYPE:-RelWithDebInfo}
# Parallel build jobs; lower it on a machine others share.
QOR_JOBS=${QOR_JOBS:-$(nproc)}

section() {
  printf '\n==== %s\n' "$*"
}

# qor_configure DIR [cmake args...]
qor_configure() {
  local dir=$1
  shift
  # A directory configured by hand with another generator cannot be reused.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
    echo "$dir was configured with another generator; starting it afresh"
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$QOR_BUILD_TYPE" -DQOR_WERROR=ON --log-level=WARNING "$@"
}

# qor_build DIR [targets...]
qor_build() {
  local dir=$1
  shift
  local targets=()
  [ "$#" -gt 0 ] && targets=(--target "$@")
  cmake --build "$dir" -j "$QOR_JOBS" "${targets[@]}"
}

# A fresh prefix per run, no display, no Mono or Gecko prompts, and one
# persistent server: without it every test waits for the server to time out
# after its last client leaves.
qor_wine_start() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/qorpcx-wine.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  trap qor_wine_stop EXIT
  trap 'exit 130' INT TERM
  wineserver -p </dev/null >/dev/null 2>&1
  # Creating the prefix takes a while; do it once here rather than inside
  # the first test's time.
  timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true
}

qor_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  unset WINEPREFIX
}
