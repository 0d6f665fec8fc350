#!/usr/bin/env bash
# Builds the .deb, installs it into this system with apt, checks what it
# installed (both windows' titles under Xvfb, their desktop entries, udev
# rule, the CLI against the simulated chip) and removes it again. Needs root or sudo.
# Leaves the package installed only if it was installed before.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" "${PACKAGE_CHECK_PACKAGES[@]}"

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
version=$(sed -n 's/^project(vorka_flasher VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
expected_title="VORKA固件烧录工具 v$version"
expected_line_title="VORKA批量烧录工具 v$version"
has_cli=false
[ -d src/cli ] && has_cli=true

passes=0
failures=0
# Another apt run (an update, a second shell) may hold dpkg's lock for a while.
apt_get() { DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=120 "$@"; }
check() { # description, command...
  local what=$1; shift
  if "$@"; then
    echo "ok: $what"; passes=$((passes + 1))
  else
    echo "FAILED: $what"; failures=$((failures + 1))
  fi
}

work=$(mktemp -d)
sim_pid=
was_installed=false
dpkg-query -W -f='${Status}' vorka-flasher 2>/dev/null | grep -q 'install ok installed' && was_installed=true
cleanup() {
  [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  if ! $was_installed; then
    apt_get purge -y -qq vorka-flasher >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

./scripts/package.sh
deb=$(ls build/release/vorka-flasher_"${version}"_*.deb)
zip=$(ls build/release/vorka-flasher-"${version}"-*.zip)
if $has_cli; then
  # The simulated chip comes from the test build.
  build_preset dev esp32c3-sim
fi

# Debian's own checks of the package; its warnings are printed, not failed on.
lintian_report() {
  local status=0
  lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || status=$?
  grep -v 'running with root privileges' "$work/lintian.txt" || true
  return "$status"
}
check "lintian finds no errors" lintian_report

echo "=== installing $deb ==="
apt_get install -y -qq "./$deb" >"$work/apt.txt" 2>&1 || {
  cat "$work/apt.txt"; exit 1; }

programs=(vorka-flasher vorka-flasher-line)
$has_cli && programs+=(vorka-flash-cli)
for program in "${programs[@]}"; do
  check "/usr/bin/$program installed" test -x "/usr/bin/$program"
  check "$program in the ZIP" unzip -qq -l "$zip" "*/bin/$program"
done
dpkg-deb -c "$deb" >"$work/contents.txt"
for program in "${programs[@]}"; do
  check "manual page for $program" grep -q " ./usr/share/man/man1/$program.1.gz$" "$work/contents.txt"
done
for entry in vorka-flasher vorka-flasher-line; do
  check "desktop entry $entry valid" desktop-file-validate "/usr/share/applications/$entry.desktop"
  check "desktop entry $entry starts /usr/bin/$entry" grep -qx "Exec=$entry" "/usr/share/applications/$entry.desktop"
done
check "icon installed" test -s /usr/share/icons/hicolor/scalable/apps/vorka-flasher.svg

# udev rule: this udevadm may predate `verify`; `test` parses every rule
# file and names the faulty line, though no USB device here can match it.
rule=/usr/lib/udev/rules.d/70-vorka-flasher.rules
check "udev rule installed" test -s "$rule"
rule_report() {
  if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$rule"
  else
    local devices=(/sys/class/tty/*)
    udevadm test --action=add "${devices[0]}" >"$work/udev.txt" 2>&1 || true
    grep -q "Reading rules file: .*/70-vorka-flasher.rules" "$work/udev.txt" || {
      echo "udevadm did not read the rule"; return 1; }
    if grep "70-vorka-flasher.rules:[0-9]" "$work/udev.txt"; then return 1; fi
  fi
}
check "udev rule parses cleanly" rule_report

window_checks() { # program, expected title
  local title_line
  title_line=$(xvfb-run -a -s "-screen 0 1280x1024x24" scripts/window_title.sh "/usr/bin/$1" || true)
  check "$1 window title is '$2'" test "${title_line#*$'\t'}" = "$2"
  check "$1 window class matches its desktop entry" \
    grep -qx "StartupWMClass=${title_line%%$'\t'*}" "/usr/share/applications/$1.desktop"
}
window_checks vorka-flasher "$expected_title"
window_checks vorka-flasher-line "$expected_line_title"

flash_with_cli() {
  local sim=build/dev/tests/sim/esp32c3-sim
  # A path with blanks and Chinese characters must reach the engine whole.
  local image_dir="$work/固件 目录"
  mkdir -p "$image_dir"
  local image="$image_dir/app image.bin"
  head -c 300000 /dev/urandom >"$image"
  coproc SIM { exec "$sim" --flash "$work/flash.bin" --no-timing; }
  sim_pid=$SIM_PID
  local port
  read -r -t 10 port <&"${SIM[0]}" || { echo "simulator gave no port"; return 1; }
  timeout 300 /usr/bin/vorka-flash-cli --chip esp32c3 -p "$port" -b 1500000 write-flash --flash-mode dio \
    --flash-freq 80m --flash-size 4MB --force 0x20000 "$image" >"$work/cli.txt" 2>&1 || {
    cat "$work/cli.txt"; return 1; }
  kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
  cmp <(tail -c +$((0x20000 + 1)) "$work/flash.bin" | head -c "$(stat -c %s "$image")") "$image"
}
cli_introduces_itself() {
  local help
  help=$(/usr/bin/vorka-flash-cli --help) && [[ $help == "usage: vorka-flash-cli "* ]] &&
    [ "$(/usr/bin/vorka-flash-cli --version)" = "vorka-flash-cli $version" ]
}
if $has_cli; then
  check "installed CLI answers --help and --version" cli_introduces_itself
  check "installed CLI flashes the simulated chip" flash_with_cli
fi

if ! $was_installed; then
  apt_get purge -y -qq vorka-flasher >/dev/null
  check "package removed" test ! -e /usr/bin/vorka-flasher -a ! -e /usr/bin/vorka-flasher-line -a ! -e "$rule"
fi

echo "package: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
