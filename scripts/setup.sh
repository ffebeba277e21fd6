#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need, when they are missing.
# Usage: scripts/setup.sh [native|all|fuzz]
#   native: what the Linux build, its tests and the command-line host need
#   all:    also the mingw-w64 cross compiler and Wine for the Windows build,
#           and clang with its sanitizer runtimes and symbolizer for the
#           sanitized builds
#   fuzz:   native, and clang with its sanitizer and libFuzzer runtimes for
#           the instrumented fuzz build (QOR_BUILD_FUZZ); the test builds
#           and CI only replay the fuzz corpora, which needs no clang
set -euo pipefail

want=${1:-all}

# ca-certificates: the system trust store that the URL backend's TLS checks
# start from; a minimal Debian has none. binutils-mingw-w64-i686: its windres
# compiles the host core library's version resource on the native build too.
# lintian: Debian's checks of the .debs the install tests build;
# python3-venv: the test of `pip install ./python`.
# python3-pikepdf and ghostscript: the PDF/A tests' conditions check and
# their second renderer. python3-jsonschema: the check of `qorpcx info
# --json` against its schema. python3-dask and python3-distributed:
# qorpcx.batch on a cluster, and its test's LocalCluster.
# libcpp-httplib-dev: the web server of qorpcx view; chromium,
# chromium-driver and python3-selenium: its test in a real browser.
native_pkgs=(
  build-essential cmake ninja-build pkg-config
  googletest libboost-dev
  libcurl4-openssl-dev libspng-dev libdeflate-dev libjpeg62-turbo-dev
  imagemagick python3-pil python3-cffi netpbm python3-pyftpdlib openssl ca-certificates
  binutils binutils-mingw-w64-i686
  lintian python3-venv
  libtiff-dev libqpdf-dev poppler-utils qpdf libtiff-tools img2pdf
  python3-pikepdf ghostscript python3-jsonschema
  python3-dask python3-distributed
  libcpp-httplib-dev chromium chromium-driver python3-selenium
)
cross_pkgs=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386
)
# clang's sanitizer runtimes are only recommended by clang, and the
# symbolizer that names the functions in a sanitizer's report comes with
# llvm.
sanitizer_pkgs=(clang-14 libclang-rt-14-dev llvm-14)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

pkgs=("${native_pkgs[@]}")
if [ "$want" = fuzz ]; then
  pkgs+=("${sanitizer_pkgs[@]}")
fi
if [ "$want" = all ]; then
  pkgs+=("${cross_pkgs[@]}" "${sanitizer_pkgs[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
