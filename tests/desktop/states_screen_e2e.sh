#!/bin/sh
# Runs the desktop program in a virtual X server on a library of one corpus cartridge: F2 opens
# the save-states screen of the chosen game and Esc goes back to the library; in the running
# game F5 saves slot 1, F2 opens the save-states screen showing it, and F7 there loads slot 1 and
# goes back to the running game.
# Usage: states_screen_e2e.sh ORVINTALE CLOSE_WINDOW WORK_FOLDER CORPUS_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 work=$3 corpus=$4
    need_corpus "$corpus/demo/LZ77GFX.z64"
    fresh_work "$work" Games
    cp "$corpus/demo/LZ77GFX.z64" "$work/Games/"
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$work"
fi
prog=$2 close=$3 work=$4
cd "$work"

# press KEY: a key press; each is followed by a wait for what it does.
press() {
    xdotool keydown --window "$win" "$1"
    sleep 0.15
    xdotool keyup --window "$win" "$1"
}
title() { xdotool getwindowname "$win"; }
# The first film frame's inside at 1280x800 (100, 150) is #222222 while slot 1 is empty, its
# thumbnail once saved.

"$prog" --library "$work/Games" >run.out 2>run.err &
pid=$!
win=$(find_window "$pid" '^Orvintale$')
[ -n "$win" ] || { echo "FAIL: no window"; cat run.err; kill "$pid"; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null || true
state="$work/Games/LZ77GFX.s1.state"

# F2 in the library opens the save-states screen of the chosen game; Esc goes back. The game is
# chosen once the scan has listed it, as the index it writes then says.
index="$HOME/.local/share/orvintale/index.toml"
within 20 grep -sqxF 'title = "LZ77GFX"' "$index" || fail "the library never listed LZ77GFX"
press F2
within 10 pixel_is library_states 100 150 222222 ||
    fail "F2 did not open the save-states screen from the library"
press Escape
within 10 pixel_not back 100 150 222222 || fail "Esc did not go back to the library"

# Play, save slot 1 with F5, open the states screen from the game (F2), load slot 1 there (F7).
press Return
title_is play '^Orvintale · '
wait_fields run 10
press F5
within 5 test -f "$state" || fail "F5 in the game wrote no state"
press F2
within 10 pixel_is game_states 640 20 f4efe3 || fail "F2 in the game did not open the states screen"
within 10 pixel_not game_states 100 150 222222 || fail "slot 1 is not shown as saved"
press F7
wait_line run '^state loaded from slot 1$'
within 10 pixel_not loaded 640 20 f4efe3 || fail "the game screen did not come back after the load"
# The game runs: its fields go on, and by then the title, set on the game screen twice a second,
# says nothing of a pause.
fields_on run 60
case "$(title)" in
*paused*) fail "the game did not run again after the load: '$(title)'" ;;
*) ;;
esac

close_and_check run

[ "$failures" -eq 0 ] || exit 1
echo "desktop states: all checks passed"
