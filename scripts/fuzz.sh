#!/usr/bin/env bash
# Fuzzes the engine's SLIP decoder and reply parser for a minute (or for the
# number of seconds given). Needs clang and its libFuzzer runtime.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

seconds="${1:-60}"
ensure_debian_packages "${FUZZ_PACKAGES[@]}"
build_preset fuzz

corpus=build/fuzz/corpus
mkdir -p "$corpus"
# Seeds: a SYNC reply, an MD5 reply with an escape, a boot log before a frame.
printf '\x10\xc0\x01\x08\x04\x00\x07\x07\x12\x20\x00\x00\x00\x00\xc0' >"$corpus/sync"
printf '\x03\xc0\x01\x13\x06\x00\x00\x00\x00\x00\xdb\xdc\xdb\xdd\x00\x00\x00\x00\xc0' >"$corpus/md5"
printf '\x07ESP-ROM:esp32c3\r\nwaiting for download\r\n\xc0\x01\x0a\x04\x00\xef\xbe\xad\xde\x01\x05\x00\x00\xc0' >"$corpus/bootlog"

build/fuzz/tests/fuzz/fuzz_slip_reply -max_total_time="$seconds" -print_final_stats=1 "$corpus"
