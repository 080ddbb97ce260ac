#!/bin/sh
# Runs the desktop program in a virtual X server with a private home folder: the window's size,
# its first lines, its picture (screenshot through xwd), the close button and the exit code.
# Usage: window_e2e.sh ORVINTALE CLOSE_WINDOW WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 work=$3
    fresh_work "$work"
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$work"
fi
prog=$2 close=$3 work=$4
cd "$work"

# pixel FILE X Y: the colour at (x, y) as rrggbb.

# shoot NAME: a screenshot of the window as NAME.png, once the picture is drawn.
shoot() {
    for _ in $(seq 50); do
        xwd -silent -id "$win" >"$1.xwd" && convert "$1.xwd" "$1.png" &&
            [ "$(pixel "$1.png" 20 300)" = "f4efe3" ] && return 0
        sleep 0.1
    done
    fail "$1: the window never showed the paper colour"
}

expect_line() { grep -qxF "$2" "$1.out" || fail "$1: no line '$2' in: $(cat "$1.out")"; }
expect_size() {
    got=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
    [ "$got" = "$2" ] || fail "$1: window is $got, wanted $2"
}

start plain
expect_size plain 1280x800
shoot plain
[ "$(pixel plain.png 100 55)" = "1a1a1a" ] || fail "plain: no header rule"
convert plain.png -crop 30x30+40+10 +repage -format %c histogram:info: | grep -qi c8322a ||
    fail "plain: no red header number"
close_and_check plain
expect_line plain "window: 1280x800"
expect_line plain "library: 0 folder(s)"
settings="$HOME/.config/orvintale/settings.toml"
grep -qxF "window = [1280, 800]" "$settings" || fail "plain: window size not saved"
[ -s "$HOME/.local/share/orvintale/orvintale.ico" ] || fail "plain: no window icon file"
before=$(cksum <"$settings")

start scaled --scale 2
expect_size scaled 640x580
shoot scaled
close_and_check scaled
expect_line scaled "window: 640x580"
[ "$(cksum <"$settings")" = "$before" ] || fail "scaled: settings written"

start full --fullscreen
expect_size full 1280x1024
shoot full
close_and_check full
expect_line full "window: 1280x1024 (fullscreen)"
[ "$(cksum <"$settings")" = "$before" ] || fail "full: settings written"

# A window size from a bad file is cut down to the screen; the next run saves the real size.
sed -i 's/^window = .*/window = [100000, 100000]/' "$settings"
start huge
expect_size huge 1280x1024
close_and_check huge
grep -qxF "window = [1280, 1024]" "$settings" || fail "huge: window size not saved"

# Without library folders the "Games" folder of the working directory is watched; the scan ends
# with the library's index written to the data folder.
mkdir -p Games
echo "not a cartridge" >Games/junk.z64
start games
index="$HOME/.local/share/orvintale/index.toml"
for _ in $(seq 50); do
    grep -qF "junk.z64" "$index" 2>/dev/null && break
    sleep 0.1
done
grep -qF "junk.z64" "$index" 2>/dev/null || fail "games: no index written"
close_and_check games
expect_line games "library: 1 folder(s)"
rm -rf Games

[ "$failures" -eq 0 ] || exit 1
echo "desktop window: all checks passed"
