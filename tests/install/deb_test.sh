#!/usr/bin/env bash
# Packs a build as a .deb with CPack, checks what the package holds and
# declares, installs it into a throwaway root with dpkg, runs the installed
# program there, and removes the package again: nothing may be left.
#
#   deb_test.sh BUILD_DIR PREFIX
#
# PREFIX is the prefix the build was configured for: Debian's checks apply
# to a build for /usr, whose libraries go to Debian's multiarch directory.
set -euo pipefail

build=$1 configured_prefix=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qorpcx-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# CPack warns of the private libraries, which have no SONAME version and
# are rightly left out of the shlibs file: its messages only on failure.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/pkg/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made no single .deb" >&2; exit 1; }
deb=${debs[0]}

# The contents: everything under /usr, the driver public, the host
# libraries private.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
grep -v '^/usr/' "$work/contents" | grep -vx '/' && fail "files outside /usr"
for pattern in '^/usr/bin/qorpcx$' '^/usr/lib/.*/\?libqorpcx\.so\.1\.0\.0$' '^/usr/lib/.*/\?libqorpcx\.so\.1$' \
  '/qorpcx/libqortiffn\.so$' '/qorpcx/libqorwin32\.so$' '/qorpcx/libwininet\.so$' '/qorpcx/libqorramn\.so$' \
  '/qorpcx/libqorpcx\.so$' '/pkgconfig/qorpcx\.pc$' '/cmake/QORPCX/QORPCXConfig\.cmake$'; do
  grep -q "$pattern" "$work/contents" || fail "the package holds nothing like $pattern"
done
if grep -E '^/usr/lib/([^/]*-linux-[^/]*/)?lib(qortiffn|qorwin32|wininet|qorramn|qorlocn)\.so' "$work/contents"; then
  fail "host libraries in the public library directory"
fi

# What it declares: its libraries' dependencies, and the driver's shlibs.
control=$(dpkg-deb -f "$deb")
for dep in libspng0 libjpeg62-turbo libcurl4 libstdc++6; do
  grep -q "^Depends:.*$dep" <<<"$control" || fail "Depends lacks $dep"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs | grep -q '^libqorpcx 1 qorpcx' ||
  fail "no shlibs entry for libqorpcx.so.1"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' ||
  fail "no ldconfig trigger"

# Debian's checks, for a build for /usr where lintian is installed, less
# what this package knows of: it has no copyright file or changelog (the
# tree holds neither), a placeholder maintainer unless the packager names
# one, and one package where Debian would split the library, its
# development files and the program.
if [ "$configured_prefix" = /usr ] && command -v lintian >/dev/null; then
  known=bogus-mail-host,no-changelog,no-copyright-file,link-to-shared-library-in-wrong-package
  known+=,package-name-doesnt-match-sonames,maintscript-calls-ldconfig,no-manual-page
  if ! report=$(lintian --suppress-tags "$known" --fail-on error,warning "$deb" 2>&1); then
    echo "$report" >&2
    fail "lintian complains"
  fi
fi

# No path of the build machine in any file.
mkdir "$work/x"
dpkg-deb -x "$deb" "$work/x"
if grep -rlF "$(cd "$build" && pwd)" "$work/x"; then
  fail "files name the build directory"
fi

# Installed into a throwaway root and removed again. The maintainer scripts
# run outside the root: their ldconfig must not touch this machine's cache.
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/log" "$work/tools"
touch "$root/var/lib/dpkg/status"
printf '#!/bin/sh\nexit 0\n' >"$work/tools/ldconfig"
chmod +x "$work/tools/ldconfig"
dpkg_root() {
  PATH="$work/tools:$PATH" dpkg --root="$root" --force-depends --force-script-chrootless \
    --log=/dev/null "$@"
}
dpkg_root -i "$deb" >/dev/null
printf 'P2\n3 2\n255\n0 64 128 192 255 32\n' >"$work/page.pgm"
"$root/usr/bin/qorpcx" import "$work/page.pgm" -o "$work/page.pcx" &&
  "$root/usr/bin/qorpcx" info "$work/page.pcx" | grep -q 'page 1: 3 x 2' ||
  fail "the installed qorpcx cannot write and read a PCX"
# The Python package, where the package holds it, reads it with the
# package's own library.
site=$(find "$root/usr/lib" -path '*/dist-packages/qorpcx/__init__.py' -printf '%h\n' | head -n 1)
if [ -n "$site" ]; then
  got=$(cd "$work" && PYTHONPATH=$(dirname "$site") /usr/bin/python3 -B -c '
import sys, qorpcx, qorpcx._library as l
with qorpcx.open(sys.argv[1]) as doc:
    page = doc.read(1)
print(l._candidates()[0].startswith(sys.argv[2]), page.size, page.mode)' "$work/page.pcx" "$root/usr/lib/") || true
  [ "$got" = "True (3, 2) L" ] || fail "the packaged Python module reads: $got"
fi
dpkg_root -r qorpcx >/dev/null
left=$(find "$root/usr" -mindepth 1 ! -type d 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
dpkg_root -P qorpcx >/dev/null
! grep -q '^Package: qorpcx$' "$root/var/lib/dpkg/status" || fail "dpkg still knows the package after the purge"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "$(basename "$deb"): contents, dependencies, install and removal pass"
