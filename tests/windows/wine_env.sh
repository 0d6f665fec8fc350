# Sourced by the Wine scripts: the Wine settings every Windows test runs with.
# Usage: wine_env PREFIX [DLL_DIR]: DLL_DIR (Qt's bin folder, for programs
# run from the build folder) goes on the Windows programs' path.
wine_env() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  # No Mono or Gecko prompts.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -n "${2:-}" ]; then
    export WINEPATH="Z:${2//\//\\}"
  fi
}

# Makes PROGRAM (a file name) load zlib1.dll from beside itself, as on
# Windows, where Wine would give it its own. Only for that program: Debian's
# Wine builds its user32 on its own zlib1.dll, so "zlib1=n" in
# WINEDLLOVERRIDES would break Wine's own processes.
use_programs_zlib() {
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$1\\DllOverrides" /v zlib1 /d native /f >/dev/null
}

# Makes a Wine prefix at PREFIX (slow: about half a minute).
make_wine_prefix() {
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  wine_env "$1"
  wineboot -i >/dev/null 2>&1
  wineserver -w
}
