# Sourced: keys_for_text TEXT gives each character of TEXT beyond ASCII a key
# of its own on the X server, before the program that is typed into starts.
# Wine reads the keyboard map once, when it starts, and xdotool would give a
# character missing from the map a key only while it types it.
keys_for_text() {
  local free_keys char code key=0
  free_keys=($(xmodmap -pke | awk 'NF == 3 { print $2 }'))
  for char in $(printf '%s' "$1" | LC_ALL=C.UTF-8 grep -o '[^ -~]' | sort -u); do
    code="$(printf '%s' "$char" | iconv -f UTF-8 -t UTF-32BE | od -An -tx1 | tr -d ' \n')"
    xmodmap -e "keycode ${free_keys[key]} = U${code#0000}"
    key=$((key + 1))
  done
}

# type_text TEXT types TEXT into the window with the keyboard focus, a key at
# a time: a Qt window, native or under Wine, at times misses characters beyond
# ASCII when xdotool types them in one go, even with keys of their own
# (keys_for_text first).
type_text() {
  local char code
  printf '%s' "$1" | LC_ALL=C.UTF-8 grep -o . | while IFS= read -r char; do
    case "$char" in
      [\ -~]) xdotool type -- "$char" ;;
      *)
        code="$(printf '%s' "$char" | iconv -f UTF-8 -t UTF-32BE | od -An -tx1 | tr -d ' \n')"
        xdotool key "U${code#0000}"
        ;;
    esac
    sleep 0.02
  done
}
