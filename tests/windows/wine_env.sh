# Sourced by the Wine scripts: the Wine settings every Windows test runs with.
# Usage: wine_env PREFIX
wine_env() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  # No Mono or Gecko prompts; zlib from beside the program, not Wine's own.
  export WINEDLLOVERRIDES="mscoree,mshtml=;zlib1=n"
}

# Makes a Wine prefix at PREFIX (slow: about half a minute).
make_wine_prefix() {
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  wine_env "$1"
  wineboot -i >/dev/null 2>&1
  wineserver -w
}
