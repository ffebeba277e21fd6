#!/usr/bin/env bash
# The README's example: page 3 of a DCX that qorpcx imports from three
# PNGs comes out as the third PNG's pixels (ImageMagick reads the PNG).
# Usage: readme_example.sh QORPCX_EXE EXAMPLE_EXE SAMPLES_DIR
set -euo pipefail
qorpcx=$1 example=$2 samples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$qorpcx" import "$samples/chart.png" "$samples/letter.png" "$samples/logo.png" -o "$work/three.dcx"
"$example" "$work/three.dcx" >"$work/page3.ppm"
/usr/bin/convert "$samples/logo.png" -depth 8 ppm:"$work/logo.ppm"
cmp "$work/page3.ppm" "$work/logo.ppm"
if "$example" "$work/missing.dcx" 2>"$work/err"; then
  echo "a missing document was read" >&2
  exit 1
fi
grep -q . "$work/err"
