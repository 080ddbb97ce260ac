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

press() {
    xdotool keydown --window "$win" "$1"
    sleep 0.15
    xdotool keyup --window "$win" "$1"
    sleep 0.5
}
title() { xdotool getwindowname "$win"; }
# The first film frame's inside at 1280x800: #222222 while slot 1 is empty, its thumbnail once
# saved.
frame1() { shot "$1" && pixel "$1.png" 100 150; }

"$prog" --library "$work/Games" >run.out 2>run.err &
pid=$!
win=$(find_window "$pid" '^Orvintale$')
[ -n "$win" ] || { echo "FAIL: no window"; cat run.err; kill "$pid"; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null || true
state="$work/Games/LZ77GFX.s1.state"

# F2 in the library opens the save-states screen of the chosen game; Esc goes back.
opened=no
for _ in $(seq 20); do
    press F2
    if [ "$(frame1 library_states)" = 222222 ]; then
        opened=yes
        break
    fi
    sleep 0.5
done
[ "$opened" = yes ] || fail "F2 did not open the save-states screen from the library"
press Escape
[ "$(frame1 back)" != 222222 ] || fail "Esc did not go back to the library"

# Play, save slot 1 with F5, open the states screen from the game (F2), load slot 1 there (F7).
press Return
for _ in $(seq 50); do
    [ "$(title)" != "Orvintale" ] && break
    sleep 0.1
done
sleep 1.5
press F5
for _ in $(seq 50); do
    [ -f "$state" ] && break
    sleep 0.1
done
[ -f "$state" ] || fail "F5 in the game wrote no state"
press F2
frame=$(frame1 game_states)
[ "$(pixel game_states.png 640 20)" = f4efe3 ] || fail "F2 in the game did not open the states screen"
[ "$frame" != 222222 ] || fail "slot 1 is not shown as saved"
press F7
for _ in $(seq 30); do
    grep -qx "state loaded from slot 1" run.out && break
    sleep 0.1
done
grep -qx "state loaded from slot 1" run.out || fail "F7 did not load slot 1: $(cat run.err)"
shot loaded
[ "$(pixel loaded.png 640 20)" != f4efe3 ] || fail "the game screen did not come back after the load"
case "$(title)" in
*paused*) fail "the game did not run again after the load: '$(title)'" ;;
*) ;;
esac

"$close" "$win"
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || { fail "exit code $rc"; cat run.err; }

[ "$failures" -eq 0 ] || exit 1
echo "desktop states: all checks passed"
