#!/bin/sh
# What the player is told, in the desktop program inside a virtual X server with a private home
# folder: settings.toml one level too deep through a key with '+' (the program's own writing of
# such a file once was) is damaged and kept aside, and index.toml and systems.toml 300,000 levels
# deep through such keys start the program all the same; a settings file at the limit through
# them loads and is written back whole; a game whose file has gone since the library listed it
# is told on the library screen when played, not only on standard error; tables inside arrays,
# which the writer spells in braces, are written back in a form that reads again.
# Usage: told_e2e.sh ORVINTALE CLOSE_WINDOW EEPROM_CART WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 eeprom=$3 work=$4
    fresh_work "$work" Games home/.config/orvintale home/.local/share/orvintale
    "$eeprom" "$work/Games/Gone Game.z64"
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$work"
fi
prog=$2 close=$3 work=$4
cd "$work"
settings="$HOME/.config/orvintale/settings.toml"
data="$HOME/.local/share/orvintale"
game="$work/Games/Gone Game.z64"

# dots N: N times ".a".
dots() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf ".a" }'; }

# 101 levels: notes, c+ and 99 a.
printf 'volume = 3\n[notes.c+%s]\n' "$(dots 99)" >"$settings"
cp "$settings" settings.before
awk 'BEGIN { printf "[a+"; for (i = 0; i < 300000; i++) printf ".a"; print "]" }' >"$data/index.toml"
cp "$data/index.toml" "$data/systems.toml"
cp "$data/index.toml" index.before

start deep --library Games
wait_line deep '^Settings damaged: kept as settings.toml.bad; the defaults are used$'
wait_line deep '^Library index damaged: kept as index.toml.bad; play times start anew$'
cmp -s settings.before "$settings.bad" || fail "deep: settings.toml.bad is not the file"
cmp -s index.before "$data/index.toml.bad" || fail "deep: index.toml.bad is not the file"
grep -q "systems.toml.*nested deeper than 100 levels" deep.err || fail "deep: $(head -c 300 deep.err)"
close_and_check deep

# 100 levels: notes, c+, 97 a and the key.
printf 'volume = 3\n[notes.c+%s]\nk = 1\n' "$(dots 97)" >"$settings"
start limit --library Games
# The scan has listed the game when it writes the index.
within 30 grep -qF "path = \"$game\"" "$data/index.toml" || fail "limit: the game was never listed"
! grep -q "Settings damaged" limit.out || fail "limit: $(grep 'Settings damaged' limit.out)"

# The game's file goes; Enter plays the game the library shows chosen. The notice's dark box
# sits near the bottom of the window.
pixel_not before 640 710 1a1a1a || fail "a dark box before the game was played"
rm "$game"
key_once limit Return "^Cannot start Gone Game.z64: reading $game: No such file or directory$"
grep -q "^cannot start $game: .*No such file or directory" limit.err ||
    fail "limit: standard error: $(cat limit.err)"
within 5 pixel_is gone 640 710 1a1a1a || fail "limit: no notice on the library screen"
title_is "still the library" '^Orvintale$'
close_and_check limit
grep -qx 'volume = 3' "$settings" || fail "limit: volume not kept: $(head -c 300 "$settings")"
grep -qxF "[notes.\"c+\"$(dots 97)]" "$settings" || fail "limit: the table is not kept"
grep -qx 'k = 1' "$settings" || fail "limit: the key is not kept"

# Written back, it reads again.
start again --library Games
wait_line again '^library: '
close_and_check again
! grep -q "damaged" again.out || fail "again: $(grep damaged again.out)"
[ ! -e "$settings.2.bad" ] || fail "again: the written file was kept aside as damaged"
grep -qx 'volume = 3' "$settings" || fail "again: volume not kept"

# nest VALUE KEY...: how the writer spells the table KEY... = VALUE inside an array, in braces.
nest() {
    nest_value=$1 nest_open= nest_close=
    shift
    for k in "$@"; do nest_open="$nest_open{ $k = " nest_close="$nest_close }"; done
    printf '%s%s%s' "$nest_open" "$nest_value" "$nest_close"
}

# A table inside an array read from a dotted key of 49 segments is written in braces, and reads
# again: two runs, nothing kept aside, the volume and the key kept. So is such a table 40 deep as
# an earlier build wrote it.
keys="b $(printf 'a %.0s' $(seq 36))o $(printf 'a %.0s' $(seq 11))"
printf 'volume = 3\nx={a=[1,{%s=""}]}\n' "$(echo $keys | tr ' ' .)" >"$settings"
written="a = [1, $(nest '""' $keys)]"
for run in braces braces-again; do
    start $run --library Games
    wait_line $run '^library: '
    close_and_check $run
    ! grep -q "damaged" $run.out || fail "$run: $(grep damaged $run.out)"
    grep -qx 'volume = 3' "$settings" || fail "$run: volume not kept: $(head -c 300 "$settings")"
    grep -qxF "$written" "$settings" || fail "$run: the table is not kept: $(head -c 600 "$settings")"
done
[ ! -e "$settings.2.bad" ] || fail "braces: the written file was kept aside as damaged"
earlier="z = [1, $(nest '"v"' $(printf 'a %.0s' $(seq 40)))]"
printf 'volume = 4\n%s\n' "$earlier" >"$settings"
start earlier --library Games
wait_line earlier '^library: '
close_and_check earlier
! grep -q "damaged" earlier.out || fail "earlier: $(grep damaged earlier.out)"
grep -qx 'volume = 4' "$settings" || fail "earlier: volume not kept: $(head -c 300 "$settings")"
grep -qxF "$earlier" "$settings" || fail "earlier: the table is not kept: $(head -c 600 "$settings")"
[ ! -e "$settings.2.bad" ] || fail "earlier: the file was kept aside as damaged"

[ "$failures" -eq 0 ] || exit 1
echo "desktop told: all checks passed"
