#!/bin/sh
# Quick clicks in the desktop program inside a virtual X server: xdotool's click presses and
# releases the button at once, so both reach the program between two of its iterations. A click
# on the second cartridge of the library chooses it, a click on Play starts it, and after Esc a
# click on Resume lets the game run again.
# Usage: click_e2e.sh ORVINTALE BUTTON_CART EEPROM_CART WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 button_cart=$2 eeprom_cart=$3 work=$4
    fresh_work "$work" Games
    "$button_cart" "$work/Games/Button Test.z64"
    "$eeprom_cart" "$work/Games/Counter Test.z64"
    in_xvfb "$work" "$0" --inside "$prog" "$work"
fi
prog=$2 work=$3
cd "$work"

# quick_click X Y: moves there and clicks, press and release in one go.
quick_click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }

"$prog" --library "$work/Games" >run.out 2>run.err &
pid=$!
win=$(find_window "$pid" '^Orvintale$')
[ -n "$win" ] || { echo "FAIL: no window"; cat run.err; kill "$pid"; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null || true

# At 1280x800 the cards sit side by side in the console's slot, the first one chosen; Play is
# under the facts of the chosen game. The second card shows once the scan has found it (its
# label #1A1A2E), and a chosen card is raised, its red edge at x 404.
within 30 pixel_is cards 483 188 1a1a2e || fail "the second card never showed"
quick_click 483 188
within 10 pixel_is chosen 404 185 c8322a || fail "the click did not choose the second card"
quick_click 948 590
title_is "Play" '^Orvintale · Counter Test$'

# Esc pauses; Resume is the pause menu's first item.
xdotool key --window "$win" Escape
title_is "Esc" '· paused$'
shot paused
[ "$(pixel paused.png 1270 300)" = "1c1b19" ] || fail "no pause panel"
# "Resume" is the light bar at the panel's top (1280 x 800: x 906..1256, y 141..193).
quick_click 1081 167
title_is "Resume" '^Orvintale · Counter Test$'
# "Quit to library" sits 46 px above the hint bar in a roomy window: y 710.
xdotool key --window "$win" Escape
title_is "Esc again" '· paused$'
quick_click 930 710
title_is "Quit to library" '^Orvintale$'

# Esc in the library ends the program.
xdotool key --window "$win" Escape
wait_exit run
[ "$rc" -eq 0 ] || { fail "exit code $rc"; cat run.err; }

[ "$failures" -eq 0 ] || exit 1
echo "desktop quick clicks: all checks passed"
