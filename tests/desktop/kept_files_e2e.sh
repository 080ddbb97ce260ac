#!/bin/sh
# Files the player keeps, in the desktop program inside a virtual X server with a private home
# folder: two cartridges with one stem in one folder each keep their own save states (F5 in the
# second does not replace the first's, and F7 in the first loads its own back); a cartridge's
# states stay its own while a same-stem file comes and goes beside it (its resume point is still
# offered and F7 still loads its slot, and once the other file is gone the newer resume point
# wins); a cartridge save that cannot be written is told on screen, with its cause, and ends the
# run with code 2, also when the game was quit to the library before the window closed; one that
# cannot be read is never written over, told as the game opens and at the end (code 2); a save of
# another length beside an earlier kept one is kept under a new name, both stay, and the player
# is told where it went; a save copied over the running game's is kept aside by the save key's
# write, and told; a save behind a link that leads nowhere as the game opens is not written
# through once its file shows up (code 2); a resume point that cannot be written ends the run
# with code 2; and damaged settings and index files are kept beside earlier copies, told on the
# library screen.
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

# key_until_again NAME KEY LINE: presses KEY until LINE shows once more than before on NAME.out,
# up to 20 times; else calls `fail`.
key_until_again() {
    before=$(lines "$1" "$3")
    for _ in $(seq 20); do
        xdotool windowfocus "$win" 2>/dev/null || true
        xdotool key "$2"
        within 1 more_lines "$1" "$3" "$before" && return 0
    done
    fail "$1: $2 never gave '$3' again"
}

# menu_down NAME COUNT: moves the pause menu's focus down COUNT items. A key counts once an
# iteration however often it went down, so each Down goes with Tab (fast forward on or off, said
# on standard output) and the next one waits for that line: every Down falls in an iteration of
# its own. An even COUNT leaves fast forward as it was.
menu_down() {
    for _ in $(seq "$2"); do
        before=$(lines "$1" "^Fast forward ")
        xdotool key Down Tab
        within 10 more_lines "$1" "^Fast forward " "$before" ||
            { fail "$1: Tab said nothing in 10 s"; return; }
    done
}

# Two different cartridges, one stem. Keys go to each game once it has run a field: its resume
# point is then due at close, and its EEPROM is known to the save key.
"$eeprom" games/Game.z64
"$button" games/Game.v64

start first --no-resume games/Game.z64
wait_fields first 1
key_until first F5 "^Saved to slot 1$"
close_and_check first 0
start second --no-resume games/Game.v64
wait_fields second 1
key_until second F5 "^Saved to slot 1$"
close_and_check second 0
# The first cartridge's state is still its own.
start again --no-resume games/Game.z64
wait_fields again 1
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
wait_fields lone 1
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
wait_fields unsaved 1
key_until unsaved F6 "^Save not written: .*: Is a directory$"
close_and_check unsaved 2
grep -q "^save failed: " unsaved.err || fail "unsaved: no standard-error line"
grep -q "^orvintale: Save not written: " unsaved.err || fail "unsaved: not said at the end"
# The same, quit to the library before the window closes.
start quit --no-resume games/Game.z64
wait_fields quit 1
key_until quit F6 "^Save not written: "
xdotool key Escape
title_is quit ' · paused$'
# "Quit to library" is the last of the menu's ten items.
menu_down quit 10
xdotool key Return
title_is quit '^Orvintale$'
close_and_check quit 2
grep -q "^orvintale: Save not written: .*: Is a directory$" quit.err ||
    fail "quit: not said at the end"
grep -q "^exit after" quit.out && fail "quit: a statistics line after quitting to the library"

# A pipe where the cartridge save is: it cannot be read, so the game plays a blank chip and
# neither the save key nor closing writes over it.
rm -rf "$save"
mkfifo "$save"
start unread --no-resume games/Game.z64
wait_fields unread 1
key_until unread F6 "^Save not kept this run: note-01234567.eep could not be read"
close_and_check unread 2
[ -p "$save" ] || fail "unread: the pipe was written over"
grep -q "^orvintale: Save not kept this run: " unread.err || fail "unread: not said at the end"

# A save of another length, with a .bak from an earlier one: both stay, the new one beside it,
# and the player is told where it went as the game opens.
rm -f "$save"
head -c 300 /dev/zero | tr '\0' 'o' >"$save"
echo earlier >"$save.bak"
start wrong --no-resume games/Game.z64
wait_line wrong "^Save of another length (300 bytes) kept as $save.2.bak$" 30
key_until wrong F6 "^Save written$"
close_and_check wrong 0
grep -q "^warning: a 300-byte save is not this cartridge's .*; not loaded$" wrong.err ||
    fail "wrong: no standard-error line"
[ "$(wc -c <"$save")" -eq 512 ] || fail "wrong: the save was not written"
[ "$(cat "$save.bak")" = earlier ] || fail "wrong: the earlier .bak changed"
[ "$(tr -d o <"$save.2.bak" | wc -c)" -eq 0 ] && [ "$(wc -c <"$save.2.bak")" -eq 300 ] ||
    fail "wrong: the 300-byte save was not kept"

# A save of the right length copied over the running game's (from another machine, its time
# kept): the save key keeps it under the next free name before it writes, and says where.
head -c 512 /dev/zero | tr '\0' 'f' >friend.eep
touch -d 2001-01-01 friend.eep
start changed --no-resume games/Game.z64
# The cartridge writes its save once, at boot; the autosave has written it.
wait_line changed "^save written: $save$" 30
cp -p friend.eep "$save"
key_until changed F6 "^Save written · Save changed on disk kept as $save.3.bak$"
close_and_check changed 0
cmp -s friend.eep "$save.3.bak" || fail "changed: the copied save was not kept"
[ "$(wc -c <"$save")" -eq 512 ] && ! cmp -s friend.eep "$save" || fail "changed: not written"
[ "$(cat "$save.bak")" = earlier ] || fail "changed: the earlier .bak changed"

# A save behind a link into a folder that is not there yet (a synced folder mounted late): told
# as not kept as the game opens; once the player's save shows up at the link's end, neither the
# save key nor closing writes through the link, and the run ends with code 2.
rm "$save"
ln -s "$PWD/synced/note-01234567.eep" "$save"
start linked --no-resume games/Game.z64
nowhere="^Save not kept this run: note-01234567.eep could not be read (its link leads to no file)$"
wait_line linked "$nowhere" 30
mkdir synced
cp -p friend.eep synced/note-01234567.eep
key_until_again linked F6 "$nowhere"
close_and_check linked 2
[ -L "$save" ] || fail "linked: the link was replaced"
cmp -s friend.eep synced/note-01234567.eep || fail "linked: the save behind the link was written"
[ "$(ls synced)" = note-01234567.eep ] || fail "linked: files beside the save: $(ls synced)"
grep -q "^orvintale: Save not kept this run: " linked.err || fail "linked: not said at the end"
rm "$save"

# A resume point that cannot be written (a folder in its place): said on standard error as the
# run ends, with code 2.
mkdir -p place/Game.s9.state
"$eeprom" place/Game.z64
start place place/Game.z64
# Fields have run once the cartridge's save written at boot is on the disk: a resume point is due.
wait_line place "^save written: $save$" 30
close_and_check place 2
grep -q "^resume state: " place.err || fail "place: no standard-error line"
grep -q "^orvintale: Couldn't keep your place: .*: Is a directory$" place.err ||
    fail "place: not said at the end"

# Damaged settings and index files beside copies kept in an earlier run: the earlier copies stay,
# these go beside them, and the library screen says where.
config="$HOME/.config/orvintale" data="$HOME/.local/share/orvintale"
printf 'volume = 3\nvolume = 4\n' >"$config/settings.toml"
echo "earlier settings" >"$config/settings.toml.bad"
printf '[[entry]\n' >"$data/index.toml"
echo "earlier index" >"$data/index.toml.bad"
start damaged
wait_line damaged "^Settings damaged: kept as settings.toml.2.bad; the defaults are used$" 30
wait_line damaged "^Library index damaged: kept as index.toml.2.bad; play times start anew$" 30
close_and_check damaged
[ "$(cat "$config/settings.toml.bad")" = "earlier settings" ] || fail "damaged: settings.toml.bad changed"
[ "$(cat "$data/index.toml.bad")" = "earlier index" ] || fail "damaged: index.toml.bad changed"
[ "$(cat "$config/settings.toml.2.bad")" = "$(printf 'volume = 3\nvolume = 4')" ] ||
    fail "damaged: settings.toml.2.bad is not the damaged file"
[ "$(cat "$data/index.toml.2.bad")" = "[[entry]" ] || fail "damaged: index.toml.2.bad is not the damaged file"
[ "$(grep -c '^volume = ' "$config/settings.toml")" -eq 1 ] || fail "damaged: settings.toml not written anew"

[ "$failures" -eq 0 ] || exit 1
echo "desktop kept files: all checks passed"
