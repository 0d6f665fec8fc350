#!/usr/bin/env bash
# Renders the hand-drawn SVG icon into the PNG (Linux menus) and the ICO
# (Windows executable) kept next to it. Run after editing the SVG; the
# results are committed so a Windows build needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages librsvg2-bin icoutils

icons=packaging/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rsvg-convert -w 256 -h 256 "$icons/vorka-flasher.svg" -o "$icons/vorka-flasher.png"
sizes=(16 24 32 48 64 256)
for size in "${sizes[@]}"; do
  rsvg-convert -w "$size" -h "$size" "$icons/vorka-flasher.svg" -o "$work/$size.png"
done
# Windows takes the 256 px image PNG-compressed; the small ones as bitmaps.
icotool --create --output="$icons/vorka-flasher.ico" \
  "$work"/{16,24,32,48,64}.png --raw="$work/256.png"
echo "Wrote $icons/vorka-flasher.png and $icons/vorka-flasher.ico"
