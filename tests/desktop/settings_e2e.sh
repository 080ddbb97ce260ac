#!/bin/sh
# Runs the desktop program in a virtual X server: the empty library opens the settings screen,
# the keyboard rebinds the controller's RIGHT to P, and the change is in settings.toml after
# quitting and after the next run. Then a game whose picture follows the stick (BUTTON_CART
# writes it) is driven by P and no longer by the arrow key, and Controls… in its pause menu
# rebinds RIGHT to O, which drives the running game at once.
# Usage: settings_e2e.sh ORVINTALE CLOSE_WINDOW BUTTON_CART WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 cart=$3 work=$4
    fresh_work "$work"
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$cart" "$work"
fi
prog=$2 close=$3 cart=$4 work=$5
cd "$work"
settings="$HOME/.config/orvintale/settings.toml"

# press KEY: a short key press; each is followed by a wait for what it does.
press() {
    xdotool keydown --window "$win" "$1"
    sleep 0.05
    xdotool keyup --window "$win" "$1"
}
# footer NAME: a digest of the footer in a new shot NAME.
footer() {
    shot "$1" && convert "$1.png" -crop 300x30+30+765 +repage rgb:- | md5sum
}
# footer_changed NAME FROM: a new shot NAME whose footer is not FROM.
footer_changed() {
    now=$(footer "$1") && [ "$now" != "$2" ]
}
# rebind_right NAME KEY: the settings screen shows (the book's spine) on the controls page (its
# tab underlined in red); the pointer rests on RIGHT's keyboard keycap (under "Stick · D-pad"),
# which selects its row (the keycap's edge turns red); X (the A button's key, Confirm) starts the
# capture, the footer prompts, and KEY is taken: settings.toml holds it.
rebind_right() {
    within 10 pixel_is "$1" 640 300 d7d0c1 || fail "$1: the settings screen did not open"
    within 10 pixel_is "$1-page" 1000 55 c8322a || fail "$1: the controls page is not shown"
    xdotool mousemove --window "$win" 206 392
    within 10 pixel_is "$1-keycap" 206 380 c8322a || fail "$1: RIGHT's keycap is not chosen"
    before=$(footer "$1-keycap")
    press x
    within 10 footer_changed "$1-capture" "$before" || fail "$1: the footer never changed"
    convert "$1-capture.png" -crop 300x30+30+765 +repage -format %c histogram:info: |
        grep -qi 1a1a1a || fail "$1: no capture prompt in the footer"
    press "$2"
    bound="RIGHT = \"$(echo "$2" | tr '[:lower:]' '[:upper:]')\""
    within 10 grep -qxF "$bound" "$settings" || fail "$1: no $bound in settings.toml"
    shot "$1-rebound"
}

# With no library folder, Enter on the library opens the settings on their System page; Q (the
# L button: page up) turns back to the controls.
start rebind
within 10 pixel_is start 20 300 f4efe3 || fail "rebind: the library never showed"
press Return
within 10 pixel_is system 640 300 d7d0c1 || fail "rebind: Enter did not open the settings"
press q
rebind_right settings p
press Escape
within 10 pixel_not library 640 300 d7d0c1 || fail "Escape did not leave the settings"
close_and_check rebind
grep -qxF 'RIGHT = "P"' "$settings" || fail "RIGHT = \"P\" is not in settings.toml: $(cat "$settings")"

# The next run starts with the binding: the file still holds it after a plain quit.
start again
within 10 pixel_is again 20 300 f4efe3 || fail "again: the library never showed"
close_and_check again
grep -qxF 'RIGHT = "P"' "$settings" || fail "the next run lost RIGHT = \"P\""

# The game's picture is green while the stick points right, else blue.
rom="$work/Button Test.z64"
"$cart" "$rom"
BLUE=0000ff GREEN=00ff00
colour() {
    xwd -silent -id "$win" >"$1.xwd" &&
        convert "$1.xwd" -format '%[hex:p{640,400}]' info: | cut -c1-6 | tr 'A-F' 'a-f'
}
# wait_colour NAME WANT: screenshots until the picture's middle is WANT, for up to 5 s.
wait_colour() {
    for _ in $(seq 25); do
        [ "$(colour "$1")" = "$2" ] && return 0
        sleep 0.2
    done
    fail "$1: the picture is $(colour "$1"), not $2"
}
# Game keys go to the focused window as real key events, held until released.
hold() {
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool keydown "$1"
}
release() { xdotool keyup "$1"; }
key() {
    hold "$1"
    sleep 0.15
    release "$1"
}
# still NAME KEY: KEY held while the game runs ten fields leaves the picture blue.
still() {
    hold "$2"
    fields_on game 10
    [ "$(colour "$1")" = "$BLUE" ] || fail "$1: $2 still drives the game"
    release "$2"
}

start game --no-resume "$rom"
wait_colour game "$BLUE"
hold p
wait_colour game-p "$GREEN"
release p
wait_colour game-p-up "$BLUE"
still game-right Right

# Without a restart: Esc pauses, Controls… (1280 x 800: x 1085..1256, y 261..305) opens the
# controls page, RIGHT takes O, and two Escapes go back to the game and resume it.
key Escape
title_is pause '· paused$'
xdotool mousemove --window "$win" 1170 283
xdotool mousedown 1
sleep 0.15
xdotool mouseup 1
rebind_right controls o
key Escape
# The title is not redrawn on the settings screen: the pause panel (#1C1B19) shows it is gone.
within 10 pixel_is back 1270 300 1c1b19 || fail "back: Escape did not leave the controls page"
title_is back '· paused$'
key Escape
title_is resumed '^Orvintale · Button Test$'
hold o
wait_colour game-o "$GREEN"
release o
wait_colour game-o-up "$BLUE"
still game-p-again p
close_and_check game
grep -qxF 'RIGHT = "O"' "$settings" || fail "RIGHT = \"O\" is not in settings.toml"

[ "$failures" -eq 0 ] || exit 1
echo "desktop settings: all checks passed"
