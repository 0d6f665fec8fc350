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
# The stub's image check rebuilds it with the RISC-V cross compiler; xmodmap gives
# the X client tests' typed Chinese characters keys of their own.
TEST_PACKAGES=(xvfb xauth xdotool x11-xserver-utils gcc-riscv64-unknown-elf)
# dpkg-shlibdeps works out the .deb's library dependencies.
PACKAGE_PACKAGES=(dpkg-dev)
# The package check: window title (xwininfo, xprop), desktop entry, udev rule,
# Debian's package checker.
PACKAGE_CHECK_PACKAGES=(x11-utils desktop-file-utils udev unzip lintian)
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
# The Windows cross build: MinGW-w64 with POSIX threads, Debian's Qt host
# tools (moc, rcc, uic) for the Qt built for Windows.
WINDOWS_BUILD_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools cmake ninja-build
  qt6-base-dev qt6-base-dev-tools)
# The Windows programs under Wine: Xvfb, an X client and xmodmap for the window, and
# fonts Wine maps Windows' faces to (monospaced log, Chinese, the check mark).
WINDOWS_TEST_PACKAGES=(wine64 wine xvfb xauth xdotool x11-xserver-utils fonts-dejavu-core fonts-wqy-microhei unzip)

# Qt for Windows, cross-built with MinGW-w64 (Qt, zlib and the toolchain file
# in one tarball); FLASHER_WINDOWS_QT names another copy.
windows_qt_tarball() {
  echo "${FLASHER_WINDOWS_QT:-$PWD/../shared/tools/qt6-mingw/qt6.4.2-mingw-w64-x86_64.tar.xz}"
}

# Unpacks that tarball into build/qt6-mingw, where the windows preset's
# toolchain file is, unless it is there already from the same tarball.
unpack_windows_qt() {
  local tarball stamp=build/qt6-mingw/.unpacked-from
  tarball="$(windows_qt_tarball)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(stat -c '%s %Y' "$tarball")" ]; then
    return 0
  fi
  rm -rf build/qt6-mingw
  mkdir -p build
  tar -xJf "$tarball" -C build
  stat -c '%s %Y' "$tarball" >"$stamp"
}

# Configures one preset. A compiler cache, where one is installed, makes
# rebuilding unchanged sources almost free; a launcher set in the environment
# wins, and without ccache an earlier choice of it is cleared.
configure_preset() {
  local launcher
  if [ -n "${CMAKE_CXX_COMPILER_LAUNCHER+set}" ]; then
    launcher=$CMAKE_CXX_COMPILER_LAUNCHER
  elif command -v ccache >/dev/null; then
    launcher=ccache
  else
    launcher=
  fi
  cmake --preset "$1" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" >/dev/null
}

# Configures and builds one preset: every target, or the ones named after it.
build_preset() {
  local preset=$1; shift
  configure_preset "$preset"
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" --target "$@"
  else
    cmake --build --preset "$preset"
  fi
}

# Node.js runs the independent protocol client in the simulator's tests; any
# installed Node (Debian's or another vendor's) will do.
ensure_node() {
  command -v node >/dev/null && command -v npm >/dev/null && return 0
  ensure_debian_packages nodejs npm
}
