#!/bin/sh
# Runs a game in the desktop program inside a virtual X server with a private home folder: Esc
# pauses (the title says so and the pause panel shows), a click on Resume resumes, a click on
# "Quit to library" with --exit-on-quit ends the program with code 0, and the EEPROM the
# cartridge wrote is on the disk and loaded back at the next start, which also removes the
# temporaries of killed writers.
# Usage: game_e2e.sh ORVINTALE EEPROM_CART WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 cart=$2 work=$3
    fresh_work "$work" roms
    in_xvfb "$work" "$0" --inside "$prog" "$cart" "$work"
fi
prog=$2 cart=$3 work=$4
cd "$work"

rom="$work/roms/Counter Test.z64"
"$cart" "$rom"
save="$HOME/.local/share/orvintale/saves/note-01234567.eep"

# click X Y: a held left click (the button is polled once an iteration).
click() {
    xdotool mousemove --window "$win" "$1" "$2"
    xdotool mousedown 1
    sleep 0.15
    xdotool mouseup 1
}

key() {
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool keydown "$1"
    sleep 0.15
    xdotool keyup "$1"
}

finish() {
    wait_exit "$1"
    [ "$rc" -eq 0 ] || { fail "$1: exit code $rc"; cat "$1.err"; }
}

start first --no-resume --exit-on-quit "$rom"
title_is first '^Orvintale · Counter Test$'
# The cartridge writes its EEPROM in its first field.
wait_fields first 10
key Escape
title_is first '· paused$'
# The pause panel (#1C1B19) fills the right 400 px; the picture left of it is darkened.
xwd -silent -id "$win" >paused.xwd && convert paused.xwd paused.png
[ "$(pixel paused.png 1270 300)" = "1c1b19" ] || fail "first: no pause panel"
# "Resume" is the light bar at the panel's top (1280 x 800: x 906..1256, y 141..193).
click 1081 167
title_is first '^Orvintale · Counter Test$'
key Escape
title_is first '· paused$'
# "Quit to library" sits 46 px above the hint bar in a roomy window: y 710.
click 930 710
finish first
grep -q '^exit after' first.out && fail "first: a statistics line after quitting to the library"

if [ ! -f "$save" ]; then
    fail "first: no save file $save"
else
    [ "$(wc -c <"$save")" -eq 512 ] || fail "first: the save is not a 4 Kbit EEPROM"
    [ "$(head -c 8 "$save" | od -An -tx1 | tr -d ' \n')" = "004f525654455354" ] ||
        fail "first: save starts $(head -c 8 "$save" | od -An -tx1)"
    [ "$(tail -c 504 "$save" | tr -d '\377' | wc -c)" -eq 0 ] || fail "first: the rest is not blank"
fi

# Temporaries a killed writer left in the data folders go at the next start; one of a program
# still running (this shell) stays.
sh -c 'exit 0' &
dead=$!
wait "$dead"
data="$HOME/.local/share/orvintale"
mkdir -p "$HOME/.config/orvintale"
stale="$HOME/.config/orvintale/settings.toml.$dead-0.tmp $data/index.toml.$dead-2.tmp
$save.$dead-1.tmp $data/saves/other-00000000.sra.$dead-0.tmp"
for f in $stale; do echo partial >"$f"; done
echo partial >"$data/index.toml.$$-0.tmp"

start second --no-resume --exit-after 30 "$rom"
finish second
for f in $stale; do [ ! -e "$f" ] || fail "second: stale $f is left"; done
[ -e "$data/index.toml.$$-0.tmp" ] || fail "second: a running program's temporary was removed"
rm -f "$data/index.toml.$$-0.tmp"
grep -qE '^exit after 30 fields in [0-9.]+s \(avg [0-9.]+ fps\); frame queue 2 ' second.out ||
    fail "second: no statistics line"
grep -qxF "save $save" second.out || fail "second: the save was not loaded: $(cat second.out)"
[ "$(head -c 1 "$save" | od -An -tx1 | tr -d ' ')" = "01" ] || fail "second: the counter is not 1"
[ -z "$(ls "$(dirname "$save")" | grep '\.tmp$' || true)" ] || fail "a temporary file is left"

[ "$failures" -eq 0 ] || exit 1
echo "desktop game: all checks passed"
