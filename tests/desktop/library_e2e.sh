#!/bin/sh
# Runs the desktop program in a virtual X server on a library folder of corpus cartridges: the
# library lists them, their title pictures appear once captured, typing filters the grid, Enter
# plays the chosen game, Esc pauses it, 'Quit to library' comes back, Esc clears the search and
# then quits, and the play time is in index.toml.
# Usage: library_e2e.sh ORVINTALE CLOSE_WINDOW WORK_FOLDER CORPUS_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 work=$3 corpus=$4
    need_corpus "$corpus/demo/LZ77GFX.z64"
    fresh_work "$work" Games
    for rom in demo/LZ77GFX.z64 demo/HelloWorldCPU16BPP320X240.z64 cpu/CPUADD.z64; do
        cp "$corpus/$rom" "$work/Games/"
    done
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$work"
fi
prog=$2 close=$3 work=$4
cd "$work"
index="$HOME/.local/share/orvintale/index.toml"

press() {
    xdotool keydown --window "$win" "$1"
    sleep 0.15
    # The last key may close the window before it is released.
    xdotool keyup --window "$win" "$1" 2>/dev/null || true
    sleep 0.3
}

"$prog" --library "$work/Games" >run.out 2>run.err &
pid=$!
win=$(find_window "$pid" '^Orvintale$')
[ -n "$win" ] || { echo "FAIL: no window"; cat run.err; kill "$pid"; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null || true

# The scan writes the index with the three titles; the first game is chosen on the television.
for _ in $(seq 100); do
    [ -f "$index" ] && [ "$(grep -c '^title = ' "$index")" -eq 3 ] && break
    sleep 0.2
done
for t in CPUADD HelloWorldCPU16BPP320X240 LZ77GFX; do
    grep -qxF "title = \"$t\"" "$index" 2>/dev/null || fail "no title $t in the index"
done

# A captured title picture replaces the paper-coloured stand-in on the television.
captured=no
for _ in $(seq 120); do
    shot tv
    if [ "$(pixel tv.png 830 156)" != "e7e0cf" ] && [ "$(pixel tv.png 830 156)" != "f4efe3" ]; then
        captured=yes
        break
    fi
    sleep 0.5
done
[ "$captured" = yes ] || fail "no title picture on the television"
[ "$(pixel tv.png 480 189)" != "1c1b19" ] || fail "the third card is missing"

# Typing filters the grid down to one card and chooses it.
xdotool type --window "$win" --delay 120 "lz7"
filtered() {
    shot find || return 1
    case "$(pixel find.png 480 189)" in
    1c1b19 | 282622) ;;
    *) return 1 ;;
    esac
}
within 10 filtered || fail "typing did not filter the grid"

# Enter plays it; Esc pauses the game.
press Return
for _ in $(seq 50); do
    [ "$(xdotool getwindowname "$win")" != "Orvintale" ] && break
    sleep 0.1
done
title=$(xdotool getwindowname "$win")
case "$title" in
*LZ77GFX* | *Lz77gfx* | *lz77*) ;;
*) fail "the game did not start: window title '$title'" ;;
esac
wait_fields run 60
press Escape
title_is "Esc did not pause" 'paused'

# "Quit to library", the pause menu's last item, comes back to the library; there Esc first
# clears the search, and a second Esc ends the program. Down moves the focus an item at a time
# and stops at the last, whose focus ring (#EDE6D6) shows at x 898.
quit_focused() { pixel_is menu 898 710 ede6d6; }
for _ in $(seq 30); do
    quit_focused && break
    press Down
done
quit_focused || fail "Down never reached Quit to library"
press Return
for _ in $(seq 50); do
    [ "$(xdotool getwindowname "$win")" = "Orvintale" ] && break
    sleep 0.1
done
[ "$(xdotool getwindowname "$win")" = "Orvintale" ] || fail "Quit to library did not come back"
within 10 pixel_is back 20 300 f4efe3 || fail "no library screen after the game"
press Escape
# With the search cleared the third card is back.
within 10 pixel_not cleared 480 189 1c1b19 || fail "the first Esc did not clear the search"
ended "$pid" && fail "the first Esc ended the program"
press Escape
# The window goes at once; the process may still wait for a title capture to stop.
for _ in $(seq 50); do
    xdotool getwindowname "$win" >/dev/null 2>&1 || break
    sleep 0.1
done
if xdotool getwindowname "$win" >/dev/null 2>&1; then
    fail "the second Esc did not quit"
    "$close" "$win" || true
fi
wait_exit run
[ "$rc" -eq 0 ] || { fail "exit code $rc"; cat run.err; }

# The play record of the game is kept: stamped with the time it closed, its play time counted
# (whole seconds of emulated fields; a slow sanitizer build may not reach one).
record=$(awk '/^path = /{p=$0} /^(played_secs|last_played) = /{if (p ~ /LZ77GFX/) printf "%s ", $3}' "$index")
set -- $record
[ "$#" -eq 2 ] && [ "$2" -gt 0 ] || fail "no play record in the index: $(cat "$index")"

[ "$failures" -eq 0 ] || exit 1
echo "desktop library: all checks passed"
