#!/usr/bin/env bash
# The main job: builds the host program and the modules it loads (natively,
# into build/native) and runs the demo steps at the bottom, in
# build/native/demo: a fax DCX made from scanned pages (the fax page of
# host/app/samples, made by fax-page.sh from fax-page.txt, and pages derived
# from the samples), its description, its pages exported to PDF and PNG, a
# page deleted and one added, and the result. The driver's entry table is
# qorpcx table's. QOR_DEMO_BUILD names another build directory.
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

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo"
samples=host/app/samples

# The scanned pages of a fax: the sample page at fine resolution (1728 x
# 2156, 204 x 196 dpi in its PNG), the same page as a fax machine sends it
# in standard mode (every other line) as a PBM, which holds no resolution,
# and a letter photographed as a JPEG of 100 dpi.
printf '\n$ convert fax-page.png -sample 100%%x50%% standard.pbm\n'
/usr/bin/convert "$samples/fax-page.png" -sample 100%x50% "pbm:$demo/standard.pbm"
printf '$ convert letter.png -resize 200%% -density 100 letter.jpg\n'
/usr/bin/convert "$samples/letter.png" -resize 200% -quality 85 -units PixelsPerInch -density 100 "$demo/letter.jpg"

# The fax as a DCX: each page at the smallest kind that holds it, the fax
# page 1-bit, the photographed letter 8-bit gray.
step import "$samples/fax-page.png" "$demo/letter.jpg" -o "$demo/fax.dcx"
step info "$demo/fax.dcx"

# Out again: one PDF of all pages (the fax page as a Group 4 image at its
# size on paper), and a PNG a page, %d standing for the page number.
step export "$demo/fax.dcx" -o "$demo/fax.pdf"
step export "$demo/fax.dcx" -o "$demo/page-%d.png"

# Edits, each on a copy that replaces the document only once it reads back:
# the letter goes, and the standard-mode page comes in as page 2, --dpi
# giving it the resolution its PBM cannot hold.
step delete "$demo/fax.dcx" 2
step add "$demo/fax.dcx" "$demo/standard.pbm" --dpi 204x98
step info "$demo/fax.dcx"

printf '\n$ ls -l %s\n' "$demo"
ls -l "$demo"
