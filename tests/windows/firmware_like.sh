# Sourced: writes a firmware-like image (code-like random stretches between
# repeating tables and strings, so it compresses about as a firmware does).
# Usage: make_firmware_like PATH BYTES (a multiple of 4 KiB)
make_firmware_like() {
  local block
  for block in $(seq $(($2 / 4096))); do
    head -c 2560 /dev/urandom
    printf 'esp32c3 firmware table %05d: 0123456789abcdef.\n' $(seq $((block * 32)) $((block * 32 + 31)))
  done >"$1"
}
