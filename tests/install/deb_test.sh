#!/usr/bin/env bash
# Packs a build as its Debian packages with CPack, checks what each holds
# and declares, runs lintian over them, installs them into a throwaway root
# with dpkg, runs the installed program and Python package there, and
# removes and purges them again: nothing may be left.
#
#   deb_test.sh BUILD_DIR PREFIX LIBDIR VERSION WITH_PYTHON
#
# PREFIX is the prefix the build was configured for: Debian's checks apply
# to a build for /usr, whose libraries go to Debian's multiarch directory.
# LIBDIR is the library directory under it, WITH_PYTHON 1 when the build
# installs the Python package.
set -euo pipefail

build=$1 configured_prefix=$2 libdir=$3 version=$4 with_python=$5
arch=$(dpkg --print-architecture)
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
packages=(libqorpcx1 libqorpcx-dev qorpcx)
[ "$with_python" = 1 ] && packages+=(python3-qorpcx)
declare -A deb
for p in "${packages[@]}"; do
  deb[$p]=$work/pkg/${p}_${version}_$arch.deb
  [ -f "${deb[$p]}" ] || fail "cpack made no ${p}_${version}_$arch.deb"
done
made=$(find "$work/pkg" -maxdepth 1 -name '*.deb' | wc -l)
[ "$made" -eq "${#packages[@]}" ] || fail "cpack made $made packages, not ${#packages[@]}"
[ "$failures" -eq 0 ] || exit 1

contents() { dpkg-deb -c "${deb[$1]}" | awk '{print $6}' | sed 's|^\./|/|'; }
control() { dpkg-deb -f "${deb[$1]}" "$2"; }
holds() { # PACKAGE PATTERN...: each pattern matches a file of the package
  local p=$1 pattern
  shift
  for pattern in "$@"; do
    contents "$p" | grep -q "$pattern" || fail "$p holds nothing like $pattern"
  done
}

# What each package holds: the runtime the driver, the pixel library and
# the private host libraries; the development files the links a linker
# takes; the command its manual page and completion.
lib=/usr/$libdir
holds libqorpcx1 "^$lib/libqorpcx\.so\.1\.0\.0$" "^$lib/libqorpcx\.so\.1$" "^$lib/libqorpcx-image\.so\.1$" \
  "^$lib/qorpcx/libqortiffn\.so$" "^$lib/qorpcx/libqorwin32\.so$" "^$lib/qorpcx/libwininet\.so$" \
  "^$lib/qorpcx/libqorramn\.so$" "^$lib/qorpcx/libqorlocn\.so$" "^$lib/qorpcx/libqorpcx\.so$" \
  "^$lib/qorpcx/libqorpcx-formats\.so$"
holds libqorpcx-dev '^/usr/include/qorpcx/qorpcx\.h$' '^/usr/include/qorpcx/image\.h$' "^$lib/libqorpcx\.so$" \
  "^$lib/libqorpcx-image\.so$" "^$lib/pkgconfig/qorpcx\.pc$" "^$lib/pkgconfig/qorpcx-image\.pc$" \
  "^$lib/cmake/QORPCX/QORPCXConfig\.cmake$" "^$lib/cmake/QORPCX/qorpcx-config\.cmake$"
holds qorpcx '^/usr/bin/qorpcx$' '^/usr/share/man/man1/qorpcx\.1\.gz$' \
  '^/usr/share/bash-completion/completions/qorpcx$'
[ -z "${deb[python3-qorpcx]:-}" ] ||
  holds python3-qorpcx '^/usr/lib/python3/dist-packages/qorpcx/__init__\.py$' \
    '^/usr/lib/python3/dist-packages/qorpcx/_install\.py$'
for p in "${packages[@]}"; do
  holds "$p" "^/usr/share/doc/$p/copyright$" "^/usr/share/doc/$p/changelog\.gz$"
  if contents "$p" | grep -v '^/usr/' | grep -vx '/'; then fail "$p holds files outside /usr"; fi
  # The changelog's newest entry is this version.
  dpkg-deb --fsys-tarfile "${deb[$p]}" | tar -xO "./usr/share/doc/$p/changelog.gz" | gzip -dc | head -n 1 |
    grep -q "^qorpcx ($version) " || fail "$p: the changelog's newest entry is not $version"
  [ "$(control "$p" Maintainer)" = "QORPCX developers <dev@qorpcx.org>" ] ||
    fail "$p: Maintainer is '$(control "$p" Maintainer)'"
done
# No file in two packages, and nothing of the runtime in the others.
for p in "${packages[@]}"; do contents "$p" | grep -v '/$'; done | sort | uniq -d >"$work/twice"
[ ! -s "$work/twice" ] || fail "files in two packages: $(tr '\n' ' ' <"$work/twice")"
if contents libqorpcx1 | grep -E '\.so$' | grep -v "^$lib/qorpcx/"; then
  fail "the runtime holds a link for the linker"
fi
if contents libqorpcx1 | grep -E '^/usr/(include|bin)/|pkgconfig|/cmake/'; then
  fail "the runtime holds development files or the command"
fi
if grep -E "^$lib/lib(qortiffn|qorwin32|wininet|qorramn|qorlocn)\.so" <(contents libqorpcx1); then
  fail "host libraries in the public library directory"
fi

# What they declare: the runtime its libraries' dependencies and its
# shlibs, the others the very runtime they were built with.
runtime_exact="libqorpcx1 (= $version)"
# The formats module, in the runtime, takes libtiff, qpdf and libjpeg with
# it: the command links none of them.
for dep in libcurl4 libstdc++6 libc6 libtiff6 libqpdf29 libjpeg62-turbo; do
  [[ $(control libqorpcx1 Depends) == *"$dep "* ]] || fail "libqorpcx1's Depends lacks $dep"
done
for p in libqorpcx-dev qorpcx ${deb[python3-qorpcx]:+python3-qorpcx}; do
  [[ ", $(control "$p" Depends), " == *", $runtime_exact, "* ]] ||
    fail "$p does not depend on $runtime_exact: $(control "$p" Depends)"
done
[[ $(control qorpcx Depends) == *"libspng0 "* ]] || fail "qorpcx's Depends lacks libspng0"
if [[ $(control qorpcx Depends) =~ (libtiff|libqpdf|libjpeg) ]]; then
  fail "qorpcx depends on ${BASH_REMATCH[1]}: $(control qorpcx Depends)"
fi
[ "$(control qorpcx Recommends)" = bash-completion ] || fail "qorpcx does not recommend bash-completion"
[ -z "${deb[python3-qorpcx]:-}" ] || [[ $(control python3-qorpcx Depends) == *python3-cffi* ]] ||
  fail "python3-qorpcx does not depend on python3-cffi"
ctrl() { dpkg-deb --ctrl-tarfile "${deb[libqorpcx1]}" | tar -xO "./$1" 2>/dev/null; }
ctrl shlibs | grep -qx "libqorpcx 1 libqorpcx1 (>= $version)" || fail "no shlibs entry for libqorpcx.so.1"
ctrl shlibs | grep -qx "libqorpcx-image 1 libqorpcx1 (>= $version)" ||
  fail "no shlibs entry for libqorpcx-image.so.1"
ctrl triggers | grep -qx 'activate-noawait ldconfig' || fail "no ldconfig trigger"
for p in "${packages[@]}"; do
  scripts=$(dpkg-deb --ctrl-tarfile "${deb[$p]}" | tar -t | grep -E 'inst$|rm$' || true)
  [ -z "$scripts" ] || fail "$p has maintainer scripts: $scripts"
done

# Debian's checks at lintian's default level, for a build for /usr where
# lintian is installed: not one error or warning.
if [ "$configured_prefix" = /usr ] && command -v lintian >/dev/null; then
  report=$(lintian "${deb[@]}" 2>&1 | grep -v 'running with root privileges' || true)
  if [ -n "$report" ]; then
    echo "$report" >&2
    fail "lintian complains"
  fi
fi

# No path of the build machine in any file.
for p in "${packages[@]}"; do
  mkdir -p "$work/x/$p"
  dpkg-deb -x "${deb[$p]}" "$work/x/$p"
done
if grep -rlF "$(cd "$build" && pwd)" "$work/x"; then
  fail "files name the build directory"
fi

# Installed into a throwaway root and removed again; the system's own
# libraries (libc, libcurl...) are not in that root, hence --force-depends.
# The ldconfig trigger goes to libc-bin, which the root does not have.
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/log"
touch "$root/var/lib/dpkg/status"
dpkg_root() {
  dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless --log=/dev/null "$@"
}
dpkg_root -i "${deb[@]}" >/dev/null 2>"$work/dpkg.log" || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
printf 'P2\n3 2\n255\n0 64 128 192 255 32\n' >"$work/page.pgm"
"$root/usr/bin/qorpcx" import "$work/page.pgm" -o "$work/page.pcx" &&
  "$root/usr/bin/qorpcx" info "$work/page.pcx" | grep -q 'page 1: 3 x 2' ||
  fail "the installed qorpcx cannot write and read a PCX"
# The formats module, from the package's private directory.
"$root/usr/bin/qorpcx" export "$work/page.pcx" -o "$work/page.tiff" &&
  "$root/usr/bin/qorpcx" verify "$work/page.pcx" "$work/page.tiff" ||
  fail "the installed qorpcx cannot export and verify a TIFF"
# The Python package reads it with the package's own library.
if [ -n "${deb[python3-qorpcx]:-}" ]; then
  got=$(cd "$work" && PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -B -c '
import sys, qorpcx, qorpcx._library as l
with qorpcx.open(sys.argv[1]) as doc:
    page = doc.read(1)
print(l._candidates()[0].startswith(sys.argv[2]), page.size, page.mode)' "$work/page.pcx" "$root/usr/lib/") || true
  [ "$got" = "True (3, 2) L" ] || fail "the packaged Python module reads: $got"
fi
# Removing the runtime alone would break the others.
if dpkg --root="$root" --force-not-root --force-script-chrootless --log=/dev/null -r libqorpcx1 >/dev/null 2>&1; then
  fail "dpkg removes libqorpcx1 while the packages that depend on it are installed"
fi
dpkg_root -r "${packages[@]}" >/dev/null
left=$(find "$root/usr" -mindepth 1 ! -type d 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
dpkg_root -P "${packages[@]}" >/dev/null
for p in "${packages[@]}"; do
  ! grep -q "^Package: $p$" "$root/var/lib/dpkg/status" || fail "dpkg still knows $p after the purge"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "${packages[*]}: contents, dependencies, lintian, install, removal and purge pass"
