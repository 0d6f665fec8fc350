#!/bin/sh
# Rebuilds the stub into a scratch directory and fails when the committed
# image/stub_image.cpp differs from what the sources give. Exits 77 (a skip)
# when the cross compiler is missing.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
"$here/build.sh" "$scratch" 2>"$scratch/build.log" || status=$?
if [ "$status" -ne 0 ]; then
    cat "$scratch/build.log" >&2
    exit "$status"
fi
if ! cmp -s "$scratch/stub_image.cpp" "$here/image/stub_image.cpp"; then
    echo "stub/image/stub_image.cpp is not what stub/src builds to; run stub/build.sh and commit the result." >&2
    echo "Committed: $(sed -n 2p "$here/image/stub_image.cpp")" >&2
    echo "Rebuilt:   $(sed -n 2p "$scratch/stub_image.cpp")" >&2
    diff "$here/image/stub_image.cpp" "$scratch/stub_image.cpp" | head -n 20 >&2 || true
    exit 1
fi
echo "stub image up to date"
