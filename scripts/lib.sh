# Shared helpers for the set-up scripts; sourced, not run.

# Installs the Debian packages among "$@" that are not installed yet.
ensure_debian_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-serialport-dev zlib1g-dev fonts-noto-cjk)
TEST_PACKAGES=(xvfb xauth xdotool gcc-riscv64-unknown-elf)
# dpkg-shlibdeps works out the .deb's library dependencies.
PACKAGE_PACKAGES=(dpkg-dev)
# The package check: window title (xwininfo, xprop), desktop entry, udev rule.
PACKAGE_CHECK_PACKAGES=(x11-utils desktop-file-utils udev unzip)
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)

# Configures and builds one preset.
build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

# Node.js runs the independent protocol client in the simulator's tests; any
# installed Node (Debian's or another vendor's) will do.
ensure_node() {
  command -v node >/dev/null && command -v npm >/dev/null && return 0
  ensure_debian_packages nodejs npm
}
