#!/usr/bin/env bash
# Builds the instrumented fuzz targets with clang into build/fuzz and runs one
# of them under libFuzzer.
#
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#
# TARGET is document, write, edit, image (the pixel library's C interface) or
# inputs (the BMP and JPEG readers of import);
# SECONDS (default 600) is the length of the run. The run starts from a copy
# of fuzz/corpus/TARGET (for document and image also the public samples) in
# build/fuzz/corpus/TARGET, which keeps what the run adds; a crash is written
# to build/fuzz/crashes/TARGET. Further options go to libFuzzer as they are,
# e.g. -jobs=2 -workers=2 or -fork=2.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib.sh

target=${1:?usage: scripts/fuzz.sh document|write|edit|image|inputs [SECONDS] [libFuzzer options...]}
seconds=${2:-600}
shift $(($# < 2 ? $# : 2))
case $target in
  document | write | edit | image | inputs) ;;
  *) echo "fuzz.sh: no fuzz target $target" >&2; exit 2 ;;
esac

bash scripts/setup.sh fuzz
# CMake forgets the cache's options when the compiler changes under it.
if [ -f build/fuzz/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-14$' build/fuzz/CMakeCache.txt; then
  rm -rf build/fuzz
fi
qor_configure build/fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQOR_BUILD_FUZZ=ON
qor_build build/fuzz "${target}_fuzzer"

corpus=build/fuzz/corpus/$target
crashes=build/fuzz/crashes/$target
mkdir -p "$corpus" "$crashes"
cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
seeds=()
if { [ "$target" = document ] || [ "$target" = image ]; } && [ -d tests/fixtures/samples ]; then
  seeds=(tests/fixtures/samples)
fi

exec build/fuzz/bin/"${target}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$crashes/" "$@" "$corpus" "${seeds[@]}"
