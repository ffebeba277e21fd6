#!/usr/bin/env bash
# Installs a build into a throwaway prefix, moves the prefix elsewhere, and
# uses it as a user would, against the installed files alone: the qorpcx
# program makes a DCX of three pages; a C99 program built through pkg-config
# and a C++ program built through find_package(QORPCX) read its page 3 into
# pixels; the Python package's tests run against the installed package.
#
#   install_test.sh BUILD_DIR LIBDIR CC CXX SOURCE_DIR PYTHON_DIR SAMPLES
#
# LIBDIR is the library directory under the prefix (lib, or Debian's
# lib/<triplet>), PYTHON_DIR the Python package's directory under it (empty
# when the build installs none). QOR_KEEP=1 keeps the scratch directory.
set -euo pipefail

build=$1 libdir=$2 cc=$3 cxx=$4 source=$5 pydir=$6 samples=$7
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/qorpcx-install-test.XXXXXX")
trap '[ -n "${QOR_KEEP:-}" ] || rm -rf "$work"' EXIT
# Nothing of the build tree may be found through the environment.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH PYTHONPATH QORPCX_IMAGE_LIBRARY

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$work/stage" >/dev/null
# The tree must work wherever it is copied to.
mv "$work/stage" "$work/prefix"
prefix=$work/prefix
lib=$prefix/$libdir

# The layout, and what the files say about themselves.
for f in bin/qorpcx "$libdir"/libqorpcx.so "$libdir"/libqorpcx.so.1 "$libdir"/libqorpcx.so.1.0.0 \
  "$libdir"/qorpcx/libqorpcx.so "$libdir"/qorpcx/libqortiffn.so "$libdir"/qorpcx/libqorlocn.so \
  "$libdir"/qorpcx/libqorwin32.so "$libdir"/qorpcx/libqorramn.so "$libdir"/qorpcx/libwininet.so \
  "$libdir"/qorpcx/libqorpcx-formats.so \
  "$libdir"/libqorpcx-image.so.1 include/qorpcx/qorpcx.h include/qorpcx/format.h include/qorpcx/image.h \
  "$libdir"/pkgconfig/qorpcx.pc "$libdir"/pkgconfig/qorpcx-image.pc "$libdir"/cmake/QORPCX/QORPCXConfig.cmake \
  "$libdir"/cmake/QORPCX/QORPCXConfigVersion.cmake "$libdir"/cmake/QORPCX/qorpcx-config.cmake; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
for f in "$libdir"/libqorwin32.so "$libdir"/libwininet.so "$libdir"/libqortiffn.so; do
  [ ! -e "$prefix/$f" ] || fail "$f lies in the public library directory"
done
soname=$(readelf -d "$lib/libqorpcx.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libqorpcx.so.1 ] || fail "the driver's SONAME is '$soname'"
if nm -D --defined-only "$lib/qorpcx/libqortiffn.so" | grep -q QortTest; then
  fail "the installed host core library exports test hooks"
fi
# Run paths: relative to the file in the installed tree, and never an empty
# entry (which the loader takes for the current directory) there or in the
# build tree.
runpaths() {
  while IFS= read -r -d '' f; do
    head -c 4 "$f" | grep -q ELF || continue
    printf '%s\t%s\n' "$f" "$(readelf -d "$f" | sed -En 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]/\2/p')"
  done < <(find "$1" -type f -print0)
}
while IFS=$'\t' read -r f runpath; do
  [ -z "$runpath" ] || [[ $runpath =~ ^\$ORIGIN[^:]*(:\$ORIGIN[^:]*)*$ ]] ||
    fail "${f#"$prefix"/} has the run path '$runpath'"
done < <(runpaths "$prefix")
while IFS=$'\t' read -r f runpath; do
  [[ ":$runpath:" != *::* ]] || fail "${f#"$build"/} has an empty run path entry: '$runpath'"
done < <(runpaths "$build/bin")

# A DCX of three pages of different sizes, made by the installed program.
printf 'P2\n3 2\n255\n0 64 128 192 255 32\n' >"$work/one.pgm"
printf 'P1\n8 3\n10101010 01010101 11110000\n' >"$work/two.pbm"
printf 'P3\n5 4\n255\n' >"$work/three.ppm"
for i in $(seq 20); do printf '%d 0 %d ' $((i * 12)) $((255 - i * 12)) >>"$work/three.ppm"; done
"$prefix/bin/qorpcx" import "$work/one.pgm" "$work/two.pbm" "$work/three.ppm" -o "$work/three.dcx"
"$prefix/bin/qorpcx" info "$work/three.dcx" | grep -q '^[^ ].*DCX, 3 pages' ||
  fail "qorpcx info does not see three pages"

# TIFF, PDF and JPEG through the formats module of the moved prefix: export
# of all three pages, each read back by verify, and a JPEG imported; info
# of a PCX maps none of the libraries under the module.
"$prefix/bin/qorpcx" export "$work/three.dcx" -o "$work/three.tiff" &&
  "$prefix/bin/qorpcx" verify "$work/three.dcx" "$work/three.tiff" || fail "qorpcx cannot export a TIFF"
"$prefix/bin/qorpcx" export "$work/three.dcx" -o "$work/three.pdf" &&
  "$prefix/bin/qorpcx" verify "$work/three.dcx" "$work/three.pdf" || fail "qorpcx cannot export a PDF"
/usr/bin/convert -size 16x8 gradient: "$work/gray.jpg"
"$prefix/bin/qorpcx" import "$work/gray.jpg" -o "$work/jpeg.pcx" ||
  fail "qorpcx cannot import a JPEG"
loaded=$(LD_DEBUG=libs "$prefix/bin/qorpcx" info "$work/jpeg.pcx" 2>&1 >/dev/null | grep -E 'calling init: .*lib(tiff|qpdf|jpeg|qorpcx-formats)' || true)
[ -z "$loaded" ] || fail "qorpcx info of a PCX loads: $loaded"

# Page 3 as the programs must give it back: the pixels of three.ppm.
{
  printf 'P6\n5 4\n255\n'
  for i in $(seq 20); do printf "\\$(printf %03o $((i * 12)))\\000\\$(printf %03o $((255 - i * 12)))"; done
} >"$work/expected.ppm"

# The C program through pkg-config, warnings as errors, strictly C99, with
# nothing but pkg-config's flags: it starts with no variable set, its run
# path (from the .pc, outside /usr) leading to the library directory.
export PKG_CONFIG_LIBDIR=$lib/pkgconfig
flags=$(pkg-config --cflags --libs qorpcx-image qorpcx)
[[ " $flags " == *" -Wl,-rpath,"* ]] || fail "pkg-config gives no run path for a prefix: $flags"
# shellcheck disable=SC2086  # pkg-config's flags are words
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$here/consumer.c" -o "$work/consumer_c" $flags
"$work/consumer_c" "$work/three.dcx" "$work/c.ppm" || fail "the C program failed"
cmp -s "$work/expected.ppm" "$work/c.ppm" || fail "the C program's page 3 differs"
# The same files installed for /usr leave the run path to the loader.
DESTDIR=$work/staged cmake --install "$build" --prefix /usr --component dev >/dev/null
if grep -l '^Libs:.*-rpath' "$work/staged/usr/$libdir"/pkgconfig/*.pc; then
  fail "the .pc files for /usr carry a run path"
fi

# The C++ program through find_package(qorpcx), in a CMake project of its
# own; find_package(QORPCX) finds the same package.
cmake -S "$here/consumer" -B "$work/cxx" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF --log-level=WARNING >/dev/null
cmake --build "$work/cxx" >/dev/null
"$work/cxx/consumer_cxx" "$work/three.dcx" "$work/cxx.ppm" || fail "the C++ program failed"
cmp -s "$work/expected.ppm" "$work/cxx.ppm" || fail "the C++ program's page 3 differs"
cmake -S "$here/consumer" -B "$work/cxx-upper" -DCONSUMER_PACKAGE=QORPCX -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF --log-level=WARNING >/dev/null ||
  fail "find_package(QORPCX) fails"

# The Python package's own tests, run from a directory of their own against
# the installed package, which finds the installed library by itself.
if [ -n "$pydir" ]; then
  site=$prefix/$pydir
  [ -f "$site/qorpcx/__init__.py" ] || fail "the Python package is not installed"
  loaded=$(cd "$work" && PYTHONPATH=$site /usr/bin/python3 -B -c \
    'import qorpcx, qorpcx._library as l; print(qorpcx.__file__); print(l._candidates()[0])')
  [[ $loaded == "$site/"*$'\n'"$lib/libqorpcx-image.so.1" ]] ||
    fail "Python loads another package or library: $loaded"
  (cd "$work" && PYTHONPATH=$site QORPCX_SAMPLES=$samples /usr/bin/python3 -B -m unittest discover \
    -s "$source/python/tests" -t "$source/python/tests" >"$work/python.log" 2>&1) ||
    { cat "$work/python.log" >&2; fail "the Python tests fail against the installed package"; }
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "installed tree under a moved prefix: layout, qorpcx, the C, C++ and Python programs pass"
