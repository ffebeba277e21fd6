#!/usr/bin/env bash
# `pip install ./python` as a user runs it, with no network and no index,
# into a virtual environment over the system's Python (whose cffi and
# Pillow it uses): it must build with the package's own backend, leave the
# source tree as it was, and give a package that loads the library it was
# built with.
#
#   pip_test.sh BUILD_DIR LIBDIR SOURCE_DIR IMAGE_LIBRARY SAMPLES
#
# The library is found at build time through QORPCX_IMAGE_LIBRARY (the
# build's), through pkg-config (an installed prefix), or not at all, when
# the package's ImportError must say how to point at one.
set -euo pipefail

build=$1 libdir=$2 source=$3 image_library=$4 samples=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/qorpcx-pip-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH PKG_CONFIG_PATH PYTHONPATH QORPCX_IMAGE_LIBRARY
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1 PKG_CONFIG_LIBDIR=$work/no-pkgconfig

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# No network where a user namespace gives an empty one; no index always.
offline=()
if unshare -rn true 2>/dev/null; then offline=(unshare -rn); fi

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
python=$work/venv/bin/python
tree() { (cd "$source/python" && find . -name __pycache__ -prune -o -print | sort); }
before=$(tree)

# pip_install NAME [VAR=VALUE...]: pip install ./python from the top of the
# tree, the variables set for the build.
pip_install() {
  local name=$1
  shift
  "$python" -m pip uninstall -y -q qorpcx >/dev/null 2>&1 || true
  if ! (cd "$source" && env "$@" "${offline[@]}" "$python" -m pip install ./python) >"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    fail "pip install ./python fails ($name)"
    return 1
  fi
  [ "$(tree)" = "$before" ] || fail "pip install ($name) changed the source tree: $(diff <(echo "$before") <(tree) || true)"
}
loads() { (cd "$work" && "$python" -B -c 'import qorpcx._library as l, qorpcx; print(l._candidates()[0], qorpcx.version())'); }

# The build's library, named while building; nothing named when it runs.
if pip_install named "QORPCX_IMAGE_LIBRARY=$image_library"; then
  got=$(loads 2>&1) || true
  [[ $got == "$(dirname "$image_library")/libqorpcx-image.so.1 "* ]] || fail "the package loads: $got"
fi

# An installed prefix, found through pkg-config: the package's own tests
# pass against the package pip installed.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
if pip_install pkgconfig "PKG_CONFIG_LIBDIR=$work/prefix/$libdir/pkgconfig"; then
  got=$(loads 2>&1) || true
  [[ $got == "$work/prefix/$libdir/libqorpcx-image.so.1 "* ]] || fail "the package loads: $got"
  site=$("$python" -c 'import qorpcx, os; print(os.path.dirname(qorpcx.__file__))')
  [[ $site == "$work/venv/"* ]] || fail "qorpcx is imported from $site"
  (cd "$work" && QORPCX_SAMPLES=$samples "$python" -B -m unittest discover -s "$source/python/tests" \
    -t "$source/python/tests" >"$work/unittest.log" 2>&1) ||
    { cat "$work/unittest.log" >&2; fail "the Python tests fail against the package pip installed"; }
fi

# No library found while building, none in the loader's path: the import
# fails and says which variable names the library.
if pip_install none; then
  if /sbin/ldconfig -p | grep -q 'libqorpcx-image\.so\.1 '; then
    echo "note: the system's loader finds a libqorpcx-image; the failing import is not checked"
  else
    err=$(cd "$work" && "$python" -B -c 'import qorpcx' 2>&1) && fail "qorpcx imports with no library"
    [[ $err == *"ImportError: libqorpcx-image could not be loaded"*"set QORPCX_IMAGE_LIBRARY to the full path of libqorpcx-image.so.1"* ]] ||
      fail "the import fails with: $err"
    got=$(cd "$work" && QORPCX_IMAGE_LIBRARY=$image_library "$python" -B -c 'import qorpcx' 2>&1) ||
      fail "QORPCX_IMAGE_LIBRARY at run time does not load the library: $got"
  fi
fi
# A name that is not the library's full path is refused while building.
if (cd "$source" && QORPCX_IMAGE_LIBRARY=libqorpcx-image.so.1 "${offline[@]}" "$python" -m pip install ./python) \
  >"$work/relative.log" 2>&1; then
  fail "pip install takes a relative QORPCX_IMAGE_LIBRARY"
fi
grep -q "QORPCX_IMAGE_LIBRARY must name the library by its full path" "$work/relative.log" ||
  { cat "$work/relative.log" >&2; fail "the refusal does not say why"; }
[ "$(tree)" = "$before" ] || fail "a failed pip install changed the source tree"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "pip install ./python offline: the build's library, a prefix's through pkg-config, and none, pass"
