# Sourced: writes a firmware-like image (code-like random stretches between
# repeating tables and strings, so it compresses about as a firmware does).
# Usage: make_firmware_like PATH BYTES
make_firmware_like() {
  local blocks=$(( ($2 + 4095) / 4096 ))
  {
    for _ in $(seq "$blocks"); do
      head -c 2560 /dev/urandom
      yes 'esp32c3 firmware string table 0123456789abcdef' | head -c 1536
    done
  } | head -c "$2" >"$1"
}
