#!/usr/bin/env bash
# Builds the release programs and packs them: a ZIP, and a .deb where dpkg
# exists. The packages land in build/release/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
build_preset release
cpack --preset release
