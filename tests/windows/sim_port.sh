# Sourced: the simulated chip on a pseudo-terminal, for the Wine scripts.
# start_sim SIMULATOR FLASH_FILE OUT_FILE [OPTIONS...]: starts it in the
# background, adds its pid to the array `pids` and sets `sim_pty` to its
# pseudo-terminal.
start_sim() {
  "$1" --flash "$2" "${@:4}" >"$3" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$3" ] && break; sleep 0.1; done
  sim_pty="$(head -n 1 "$3")"
}

# flash_holds FLASH_FILE IMAGE: whether the image sits at 0x20000 in the flash.
flash_holds() {
  cmp -s <(tail -c +$((0x20000 + 1)) "$1" | head -c "$(stat -c %s "$2")") "$2"
}

# The scripts' end: stops the simulators in `pids` and the prefix's Wine
# server, points the ports' links back at /dev/null, removes the work folder.
# Usage: trap 'end_run WORK_DIR PORT_LINK...' EXIT
end_run() {
  local pid link
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  wait 2>/dev/null || true
  for link in "${@:2}"; do ln -sfn /dev/null "$link"; done
  rm -rf "$1"
}
