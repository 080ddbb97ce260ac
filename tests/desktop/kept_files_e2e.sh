#!/bin/sh
# Files the player keeps, in the desktop program inside a virtual X server with a private home
# folder: two cartridges with one stem in one folder each keep their own save states (F5 in the
# second does not replace the first's, and F7 in the first loads its own back); a cartridge's
# states stay its own while a same-stem file comes and goes beside it (its resume point is still
# offered and F7 still loads its slot, and once the other file is gone the newer resume point
# wins); a cartridge save that cannot be written is told on screen and ends the run with code 2;
# and one that cannot be read is never written over, told as the game opens and at the end
# (code 2).
# Usage: kept_files_e2e.sh ORVINTALE CLOSE_WINDOW EEPROM_CART BUTTON_CART WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 eeprom=$3 button=$4 work=$5
    fresh_work "$work" games
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$eeprom" "$button" "$work"
fi
prog=$2 close=$3 eeprom=$4 button=$5 work=$6
cd "$work"

# Two different cartridges, one stem.
"$eeprom" games/Game.z64
"$button" games/Game.v64

start first --no-resume games/Game.z64
sleep 0.5
key_until first F5 "^Saved to slot 1$"
close_and_check first 0
start second --no-resume games/Game.v64
sleep 0.5
key_until second F5 "^Saved to slot 1$"
close_and_check second 0
# The first cartridge's state is still its own.
start again --no-resume games/Game.z64
sleep 0.5
key_until again F7 "^Loaded slot 1$"
grep -q "another cartridge" again.out && fail "again: loaded the other cartridge's state"
close_and_check again 0
for f in Game.z64.s1.state Game.v64.s1.state Game.z64.s9.state Game.v64.s9.state; do
    [ -s "games/$f" ] || fail "no games/$f"
done
[ ! -e games/Game.s1.state ] || fail "a state under the shared stem"

# States kept while a same-stem file comes and goes. The machine's field count in a state's header
# tells the resume points apart.
fields_of() { od -An -t u8 -j 12 -N 8 "$1" | tr -d ' '; }
mkdir -p moving
"$eeprom" moving/Game.z64
# Alone: slot 1 early, the resume point at the 400th field.
start lone --exit-after 400 moving/Game.z64
sleep 0.5
key_until lone F5 "^Saved to slot 1$"
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || fail "lone: exit code $rc"
[ -s moving/Game.s1.state ] && [ -s moving/Game.s9.state ] || fail "lone: no Game.s1/s9.state"
# Another cartridge with the same stem arrives: the resume point is still offered, slot 1 loads.
"$button" moving/Game.v64
start shared moving/Game.z64
title_is shared ' · paused$'
key_until shared Return "^Resumed where you left off$"
key_until shared F7 "^Loaded slot 1$"
close_and_check shared 0
[ -s moving/Game.z64.s9.state ] || fail "shared: no resume point under the whole file name"
older=$(fields_of moving/Game.s9.state)
newer=$(fields_of moving/Game.z64.s9.state)
[ "$newer" -lt "$older" ] || fail "shared: the resume points do not tell apart ($newer, $older)"
# The other cartridge goes: the newer resume point is the one resumed; one field after it, the
# run closes and writes it again.
rm moving/Game.v64
start alone --exit-after 1 moving/Game.z64
title_is alone ' · paused$'
key_until alone Return "^Resumed where you left off$"
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || fail "alone: exit code $rc"
resumed=$(fields_of moving/Game.s9.state)
[ "$resumed" -ge "$newer" ] && [ "$resumed" -lt "$older" ] ||
    fail "alone: resumed at field $resumed, not from the newer point ($newer; older $older)"

# A folder where the cartridge save goes: the save key tells it, closing says it again.
save="$HOME/.local/share/orvintale/saves/note-01234567.eep"
rm -f "$save"
mkdir -p "$save"
start unsaved --no-resume games/Game.z64
sleep 0.5
key_until unsaved F6 "^Save not written: "
close_and_check unsaved 2
grep -q "^save failed: " unsaved.err || fail "unsaved: no standard-error line"
grep -q "^orvintale: Save not written: " unsaved.err || fail "unsaved: not said at the end"

# A pipe where the cartridge save is: it cannot be read, so the game plays a blank chip and
# neither the save key nor closing writes over it.
rm -rf "$save"
mkfifo "$save"
start unread --no-resume games/Game.z64
sleep 0.5
key_until unread F6 "^Save not kept this run: note-01234567.eep could not be read"
close_and_check unread 2
[ -p "$save" ] || fail "unread: the pipe was written over"
grep -q "^orvintale: Save not kept this run: " unread.err || fail "unread: not said at the end"

[ "$failures" -eq 0 ] || exit 1
echo "desktop kept files: all checks passed"
