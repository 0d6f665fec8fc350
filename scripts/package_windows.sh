#!/usr/bin/env bash
# Cross-builds the Windows release on Debian with Qt for MinGW-w64 and packs
# it: build/windows/vorka-flasher-2.0.0-windows-AMD64.zip, holding the three
# programs and everything they load (Qt, its plugins, the MinGW run-time,
# zlib) with the licence texts.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

tarball="$(windows_qt_tarball)"
if [ ! -f "$tarball" ]; then
  echo "Qt for Windows (MinGW-w64) is missing: $tarball (set FLASHER_WINDOWS_QT to its tarball)" >&2
  exit 1
fi
ensure_debian_packages "${WINDOWS_BUILD_PACKAGES[@]}"
unpack_windows_qt
build_preset windows vorka-flasher vorka-flasher-line vorka-flash-cli
cpack --preset windows
