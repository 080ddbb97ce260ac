#!/bin/sh
# Runs the desktop program in a virtual X server: the empty library opens the settings screen,
# the keyboard rebinds the controller's RIGHT to P, and the change is in settings.toml after
# quitting and after the next run.
# Usage: settings_e2e.sh ORVINTALE CLOSE_WINDOW WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 work=$3
    rm -rf "$work"
    mkdir -p "$work/home/.config" "$work/home/.local/share" "$work/tmp"
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$work"
fi
prog=$2 close=$3 work=$4
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
settings="$HOME/.config/orvintale/settings.toml"

pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6 | tr 'A-F' 'a-f'; }
shot() { xwd -silent -id "$win" >"$1.xwd" && convert "$1.xwd" "$1.png"; }
press() {
    xdotool keydown --window "$win" "$1"
    sleep 0.05
    xdotool keyup --window "$win" "$1"
    sleep 0.15
}
start() {
    name=$1
    shift
    "$prog" "$@" >"$name.out" 2>"$name.err" &
    pid=$!
    win=$(find_window "$pid" '^Orvintale')
    [ -n "$win" ] || { echo "FAIL: $name: no window"; cat "$name.err"; kill "$pid"; exit 1; }
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    sleep 0.5
}
finish() {
    "$close" "$win"
    rc=0
    wait "$pid" || rc=$?
    [ "$rc" -eq 0 ] || { fail "$1: exit code $rc"; cat "$1.err"; }
}

# With no library folder, Enter on the library opens the settings: the book's spine shows.
start rebind
press Return
sleep 0.3
shot settings
[ "$(pixel settings.png 640 300)" = "d7d0c1" ] || fail "the settings screen did not open"
# The pointer rests on RIGHT's keyboard keycap (under "Stick · D-pad"), which selects its row; X
# (the A button's key, Confirm) starts the capture and P is taken.
xdotool mousemove --window "$win" 206 392
sleep 0.3
press x
sleep 0.2
shot capture
convert capture.png -crop 300x30+30+765 +repage -format %c histogram:info: | grep -qi 1a1a1a ||
    fail "no capture prompt in the footer"
press p
sleep 0.2
shot rebound
press Escape
sleep 0.3
shot library
[ "$(pixel library.png 640 300)" != "d7d0c1" ] || fail "Escape did not leave the settings"
finish rebind
grep -qxF 'RIGHT = "P"' "$settings" || fail "RIGHT = \"P\" is not in settings.toml: $(cat "$settings")"

# The next run starts with the binding: the file still holds it after a plain quit.
start again
finish again
grep -qxF 'RIGHT = "P"' "$settings" || fail "the next run lost RIGHT = \"P\""

[ "$failures" -eq 0 ] || exit 1
echo "desktop settings: all checks passed"
