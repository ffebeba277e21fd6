#!/usr/bin/env bash
# Makes fax-page.png, the demo's scanned fax page, from fax-page.txt: the
# text set in DejaVu Sans Mono on a page the width of a fax line (1728
# pixels, 8.5 inches at 204 dpi) and 11 inches long at fine resolution
# (196 lines an inch), turned a little as a page goes through a scanner
# and cut to black and white, with the resolution in its pHYs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
/usr/bin/convert -size 1728x2156 xc:white -font DejaVu-Sans-Mono -pointsize 13 -density 204x196 \
  -fill black -annotate +120+200 "$(cat fax-page.txt)" -rotate 0.35 -gravity center -extent 1728x2156 \
  -threshold 55% -type bilevel -units PixelsPerInch -density 204x196 \
  -define png:exclude-chunks=date,time,text,zTXt,tEXt,iTXt png:fax-page.png
