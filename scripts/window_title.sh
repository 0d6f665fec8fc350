#!/usr/bin/env bash
# Starts PROGRAM on the current X display, waits for its top-level window
# and prints "WM_CLASS<TAB>title", then ends the program. Run it under
# xvfb-run. Exit status 1 when no window shows up in time.
set -euo pipefail
program=$1
class=$(basename "$program")
export LC_ALL=C.UTF-8

"$program" >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

# Qt names helper windows after the program too; the real one carries a WM_CLASS.
for _ in $(seq 100); do
  window=$(xwininfo -root -tree | awk -v cls="(\"$class\" \"$class\")" 'index($0, cls) { print $1; exit }')
  if [ -n "$window" ]; then
    name=$(xprop -id "$window" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p')
    wm_class=$(xprop -id "$window" -notype WM_CLASS | sed -n 's/^WM_CLASS = "\([^"]*\)".*/\1/p')
    printf '%s\t%s\n' "$wm_class" "$name"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || { echo "$program ended before showing a window" >&2; exit 1; }
  sleep 0.2
done
echo "$program showed no window within 20 s" >&2
exit 1
