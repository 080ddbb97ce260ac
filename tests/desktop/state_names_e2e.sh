#!/bin/sh
# Save-state names in the desktop program, in a virtual X server with a private home folder:
# Game.z64 beside Game.v64 writes its states under its whole file name, which is also the plain
# stem of Game.z64.zip (another game); F5 and the resume point of the zip's game leave Game.z64's
# files byte for byte and each game loads its own slot. A resume point written by a newer build
# is kept aside, said so as the game opens, and not written over at close.
# Usage: state_names_e2e.sh ORVINTALE CLOSE_WINDOW EEPROM_CART BUTTON_CART WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 eeprom=$3 button=$4 work=$5
    fresh_work "$work" games
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$eeprom" "$button" "$work"
fi
prog=$2 close=$3 eeprom=$4 button=$5 work=$6
cd "$work"

"$eeprom" games/Game.z64
"$button" games/Game.v64
# A third game: the button cartridge under another name in its header, in a zip.
"$button" other.z64
printf 'ANOTHER GAME        ' | dd of=other.z64 bs=1 seek=32 conv=notrunc 2>/dev/null
(cd games && zip -q -j Game.z64.zip ../other.z64)

sums() { for f in "$@"; do cksum <"$f"; done; }

start first games/Game.z64
# The resume point is written at close once the game has run.
wait_fields first 10
key_until first F5 "^Saved to slot 1$"
close_and_check first
for f in Game.z64.s1.state Game.z64.s1.png Game.z64.s9.state; do
    [ -s "games/$f" ] || fail "first: no games/$f"
done
before=$(sums games/Game.z64.s1.state games/Game.z64.s1.png games/Game.z64.s9.state)

# The zip's game: its plain stem is Game.z64. Its save and its resume point go elsewhere.
start zip games/Game.z64.zip
wait_fields zip 10
key_until zip F5 "^Saved to slot 1$"
close_and_check zip
[ "$(sums games/Game.z64.s1.state games/Game.z64.s1.png games/Game.z64.s9.state)" = "$before" ] ||
    fail "zip: Game.z64's states changed"
ls games/Game.z64.zip.*.s1.state >/dev/null 2>&1 || fail "zip: no state of its own"
ls games/Game.z64.zip.*.s9.state >/dev/null 2>&1 || fail "zip: no resume point of its own"

# Each loads its own slot.
for game in Game.z64.zip Game.z64; do
    start "load-$game" --no-resume "games/$game"
    wait_fields "load-$game" 1
    key_until "load-$game" F7 "^Loaded slot 1$"
    grep -q "another cartridge" "load-$game.out" && fail "load-$game: another cartridge's state"
    close_and_check "load-$game"
done

# A resume point from a newer build (header version 2): kept aside and never written over.
printf '\002' | dd of=games/Game.z64.s9.state bs=1 seek=4 conv=notrunc 2>/dev/null
newer=$(sums games/Game.z64.s9.state)
start newer games/Game.z64
within 5 grep -qF "Couldn't resume: the save state is from a newer version of Orvintale; it is kept as Game.z64.s9.state.newer" newer.out ||
    { fail "newer: no notice"; cat newer.out newer.err; }
wait_fields newer 10
close_and_check newer
[ "$(sums games/Game.z64.s9.state.newer)" = "$newer" ] || fail "newer: not kept byte for byte"
[ "$(od -An -t u4 -j 4 -N 4 games/Game.z64.s9.state | tr -d ' ')" = 1 ] ||
    fail "newer: no resume point of this build"

[ "$failures" -eq 0 ] || exit 1
echo "desktop state names: all checks passed"
