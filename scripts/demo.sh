#!/usr/bin/env bash
# The main job: builds the host program and the modules it loads (natively,
# into build/native) and runs the demo steps at the bottom: the driver's
# entry table, then a DCX made from the sample images in host/app/samples,
# its description, and its pages exported back to PNG, in build/native/demo.
# QOR_DEMO_BUILD names another build directory.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib.sh

bash scripts/setup.sh native

if [ ! -f host/app/CMakeLists.txt ]; then
  echo "demo: the host program (host/app, target qorpcx) is not in this tree yet" >&2
  exit 1
fi

build=${QOR_DEMO_BUILD:-build/native}
qor_configure "$build"
# The program and every module beside it; the test programs are not needed.
mapfile -t modules < <(ninja -C "$build" -t targets all | sed -n 's|^\(bin/[^:/]*\.so\): .*|\1|p')
qor_build "$build" qorpcx "${modules[@]}"

qorpcx=$build/bin/qorpcx
if [ ! -x "$qorpcx" ]; then
  echo "demo: $qorpcx was not built" >&2
  exit 1
fi

# One demo step: shows the command, then runs it.
step() {
  printf '\n$ qorpcx %s\n' "$*"
  "$qorpcx" "$@"
}

# The driver's entry table and a fresh instance's tags.
step table

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo"
samples=host/app/samples

# Four small PNGs as the pages of one DCX; each page gets the smallest kind
# that holds it exactly: a 1-bit letter, an 8-bit gray chart, an 8-bit
# palette logo and a 24-bit picture.
step import "$samples/letter.png" "$samples/chart.png" "$samples/logo.png" "$samples/photo.png" -o "$demo/demo.dcx"
step info "$demo/demo.dcx"
step info --json "$demo/demo.dcx"

# Every page back to PNG, %d standing for the page number.
step export "$demo/demo.dcx" -o "$demo/page-%d.png"

# A page edit: the chart moves to the end, on a copy that replaces the
# original only once it reads back.
step delete "$demo/demo.dcx" 2
step add "$demo/demo.dcx" "$samples/chart.png"
step info "$demo/demo.dcx"

printf '\n$ ls -l %s\n' "$demo"
ls -l "$demo"
