#!/usr/bin/env bash
# Installs the build's Debian packages into this system with dpkg, as a
# user's machine gets them, uses them with no variable set (the command, a
# C program built through pkg-config, the Python package under the
# system's interpreter), then removes and purges them: nothing may be left.
# Root only (CI runs the tests as root); skipped (77) otherwise, and when a
# package of that name is already installed, which this test would replace.
#
#   deb_system_test.sh BUILD_DIR PREFIX VERSION WITH_PYTHON CC
set -euo pipefail

build=$1 configured_prefix=$2 version=$3 with_python=$4 cc=$5
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing packages into the system with dpkg needs root"
  exit 77
fi
if [ "$configured_prefix" != /usr ]; then
  echo "SKIP: the packages of a build for $configured_prefix are not meant for the system (configure for /usr)"
  exit 77
fi
packages=(libqorpcx1 libqorpcx-dev qorpcx)
[ "$with_python" = 1 ] && packages+=(python3-qorpcx)
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qvx 'not-installed'; then
    echo "SKIP: $p is installed on this system already; the test would replace it"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qorpcx-deb-system.XXXXXX")
unset LD_LIBRARY_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR PYTHONPATH QORPCX_IMAGE_LIBRARY CMAKE_PREFIX_PATH

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# dpkg waits for another dpkg or apt that holds its lock, up to a minute.
dpkg_wait() {
  local _
  for _ in $(seq 30); do
    if dpkg "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
    grep -q 'lock' "$work/dpkg.log" || break
    sleep 2
  done
  cat "$work/dpkg.log" >&2
  return 1
}
# Whatever happens, the packages leave the system again.
cleanup() {
  dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=()
for p in "${packages[@]}"; do debs+=("$work/pkg/${p}_${version}_$(dpkg --print-architecture).deb"); done

# Their dependencies are the system's: dpkg must find every one of them.
dpkg_wait -i "${debs[@]}" || { echo "FAIL: dpkg -i failed" >&2; exit 1; }
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p")" = "ii " ] || fail "$p is not installed and configured"
done
dpkg -L "${packages[@]}" | sort -u >"$work/files"

cd "$work"
# The command, from the system's path.
printf 'P2\n3 2\n255\n0 64 128 192 255 32\n' >page.pgm
printf 'P3\n2 2\n255\n255 0 0 0 255 0 0 0 255 9 9 9\n' >rgb.ppm
[ "$(command -v qorpcx)" = /usr/bin/qorpcx ] || fail "qorpcx is not /usr/bin/qorpcx on the path"
/usr/bin/qorpcx import page.pgm page.pgm rgb.ppm -o three.dcx || fail "qorpcx import fails"
/usr/bin/qorpcx info three.dcx | grep -q 'DCX, 3 pages' || fail "qorpcx info does not see three pages"
/usr/bin/qorpcx export three.dcx -o three.pdf && /usr/bin/qorpcx verify three.dcx three.pdf ||
  fail "qorpcx cannot export and verify a PDF"
[ -f /usr/share/bash-completion/completions/qorpcx ] || fail "no completion"
[ -f /usr/share/man/man1/qorpcx.1.gz ] || fail "no manual page"

# A C program of a user's, through pkg-config alone: page 3 into pixels.
cat >prog.c <<'EOF'
#include <qorpcx/image.h>
#include <stdio.h>

int main(int argc, char **argv) {
  qorpcx_doc *doc = NULL;
  qorpcx_page_info info;
  unsigned char *rgb = NULL;
  if (argc != 2 || qorpcx_open(argv[1], &doc) || qorpcx_load_page(doc, 3, QORPCX_ROWS_RGB, &info, &rgb))
    return fprintf(stderr, "%s\n", qorpcx_last_error()), qorpcx_close(doc), 1;
  printf("%dx%d %d %d %d\n", info.width, info.height, rgb[0], rgb[4], rgb[8]);
  qorpcx_free(rgb);
  return qorpcx_close(doc) != QORPCX_OK;
}
EOF
# shellcheck disable=SC2046  # pkg-config's flags are words
"$cc" -std=c99 -Wall -Werror prog.c -o prog $(pkg-config --cflags --libs qorpcx-image) ||
  fail "a program does not build through pkg-config"
[ "$(./prog three.dcx)" = "2x2 255 255 255" ] || fail "the program reads: $(./prog three.dcx 2>&1)"

# The Python package, under the system's interpreter with no path set.
if [ "$with_python" = 1 ]; then
  got=$(/usr/bin/python3 -B -c '
import qorpcx
with qorpcx.open("three.dcx") as doc:
    print(len(doc), doc.read(3, "rgb").data[:3].hex(), qorpcx.__file__)') || true
  [ "$got" = "3 ff0000 /usr/lib/python3/dist-packages/qorpcx/__init__.py" ] ||
    fail "the Python package reads: $got"
fi
cd /

# Removed: the runtime not while the others need it, then all of them;
# purged: dpkg forgets them.
if dpkg -r libqorpcx1 >/dev/null 2>&1; then fail "dpkg removes libqorpcx1 while the others depend on it"; fi
dpkg_wait -r "${packages[@]}" || fail "dpkg -r failed"
while IFS= read -r f; do
  [ -d "$f" ] || [ ! -e "$f" ] || fail "left after removal: $f"
done <"$work/files"
dpkg_wait -P "${packages[@]}" || fail "dpkg -P failed"
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || echo not-installed)
  [ "$status" = not-installed ] || fail "dpkg still knows $p after the purge ($status)"
done
[ ! -e /usr/lib/python3/dist-packages/qorpcx ] || fail "the Python package's directory is left"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "${packages[*]}: installed into the system, used with no variable set, removed and purged"
