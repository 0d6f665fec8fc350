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

# Runs one of our Windows programs: it loads zlib from beside itself (or
# DLL_DIR), not Wine's own, which Wine's own programs need.
wine_program() {
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;zlib1=n" wine "$@"
}

# Makes a Wine prefix at PREFIX (slow: about half a minute).
make_wine_prefix() {
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  wine_env "$1"
  wineboot -i >/dev/null 2>&1
  wineserver -w
}
