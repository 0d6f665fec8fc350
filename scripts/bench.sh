#!/usr/bin/env bash
# Builds the dev preset and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages "${BUILD_PACKAGES[@]}"
build_preset dev
build/dev/bench/bench_log_assembly
if [ -x build/dev/bench/bench_engine_flash ]; then
  build/dev/bench/bench_engine_flash
fi
