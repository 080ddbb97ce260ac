#!/bin/sh
# The full-screen key on the library screen: F11 makes the window cover the screen, F11 again
# brings back the framed window of the size it had, also when it comes right after the first
# tap; the remembered size is the windowed one.
# Usage: fullscreen_e2e.sh ORVINTALE CLOSE_WINDOW WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 work=$3
    fresh_work "$work"
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$work"
fi
prog=$2 close=$3 work=$4
cd "$work"

# key KEY: held for 0.2 s, as a person presses it.
key() {
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool keydown "$1"
    sleep 0.2
    xdotool keyup "$1"
}

# window_of_size NAME WxH [OLD]: waits up to 10 s for a visible window of the program of that
# size other than the window OLD (switching builds a new window) and makes it $win.
window_of_size() {
    for _ in $(seq 100); do
        for id in $(xdotool search --all --onlyvisible --pid "$pid" --name '^Orvintale' 2>/dev/null); do
            [ "$id" != "${3:-}" ] || continue
            got=$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: //p')
            if [ "$got" = "$2" ]; then
                win=$id
                return 0
            fi
        done
        sleep 0.1
    done
    fail "$1: no window of $2 (have: $(xdotool getwindowgeometry "$win" 2>/dev/null | sed -n 's/.*Geometry: //p'))"
}

# ran_on NAME: waits until the program has taken every event sent so far, and made any switch
# they asked for: a letter typed now shows in the search field (its stem at 1058, 25), and Esc
# clears it again.
ran_on() {
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool type k
    within 10 pixel_is "$1" 1058 25 1a1a1a || fail "$1: the letter typed never showed"
    xdotool key Escape
    within 10 pixel_is "$1-cleared" 1058 25 f4efe3 || fail "$1: Esc did not clear the search"
}

start library
window_of_size windowed 1280x800
# One press is one switch, however long the key is held (the new window takes the focus while it
# is down).
xdotool keydown F11
window_of_size "F11 on the library" 1280x1024
pos=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p')
[ "$pos" = "0,0" ] || fail "full screen at $pos, not 0,0"
full=$win
sleep 0.6
xdotool keyup F11
ran_on released
window_of_size "F11 released" 1280x1024
[ "$win" = "$full" ] || fail "the window was switched again while F11 was held"
key F11
window_of_size "F11 again" 1280x800
# Two quick taps switch twice: the key is up again before the new window has reported anything,
# so the second tap is a press of its own. A press that comes before the program has looked at
# the keys after a switch is taken for a key held across it, so each tap waits for the program
# to run on past the switch before it.
ran_on again
before=$win
xdotool key F11
window_of_size "first quick tap" 1280x1024 "$before"
ran_on tapped
xdotool key F11
window_of_size "two quick taps" 1280x800 "$win"
close_and_check library
grep -qxF "window = [1280, 800]" "$HOME/.config/orvintale/settings.toml" ||
    fail "the windowed size was not kept"

[ "$failures" -eq 0 ] || exit 1
echo "desktop full screen: all checks passed"
