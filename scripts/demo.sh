#!/usr/bin/env bash
# The main job: builds the host program and the modules it loads (natively,
# into build/native) and runs the demo steps at the bottom.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib.sh

bash scripts/setup.sh native

if [ ! -f host/app/CMakeLists.txt ]; then
  echo "demo: the host program (host/app, target qorpcx) is not in this tree yet" >&2
  exit 1
fi

qor_configure build/native
# The program and every module beside it; the test programs are not needed.
mapfile -t modules < <(ninja -C build/native -t targets all | sed -n 's|^\(bin/[^:/]*\.so\): .*|\1|p')
qor_build build/native qorpcx "${modules[@]}"

qorpcx=build/native/bin/qorpcx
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
