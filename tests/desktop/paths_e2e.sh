#!/bin/sh
# Paths as the player types them, in the desktop program inside a virtual X server with a private
# home folder: a library folder typed relative, twice or with "..", and a command-line game in it,
# give one folder and one record per game, under its absolute path; a game typed with ".." has its
# play time on the library's record of the file; "lib/game.z64" typed from two folders stays two
# games; a folder reached through a link is that folder; and a state that cannot be written is
# told by the player's file, not a temporary.
# Usage: paths_e2e.sh ORVINTALE CLOSE_WINDOW EEPROM_CART WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 eeprom=$3 work=$4
    fresh_work "$work" w/roms w/sub games a/lib b/lib
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$eeprom" "$work"
fi
prog=$2 close=$3 eeprom=$4 work=$5
cd "$work"
root=$(pwd -P) # as the program finds its working folder
index="$HOME/.local/share/orvintale/index.toml"

# paths: the index's record paths, one a line.
paths() { sed -n 's/^path = "\(.*\)"$/\1/p' "$index" 2>/dev/null; }
# play NAME FOLDER ARGS...: a short run from FOLDER that ends by itself after 120 fields (2 s).
play() {
    name=$1 folder=$2
    shift 2
    (cd "$folder" && timeout 60 "$prog" --no-resume --fullspeed --exit-after 120 "$@") \
        >"$name.out" 2>"$name.err" || fail "$name: exit code $?: $(cat "$name.err")"
}

"$eeprom" w/roms/Game.z64
"$eeprom" w/roms/Other.z64 0011223344556677

# One folder typed three ways: each game once in the index, under its absolute path.
cd w
start listed --library roms --library ./roms/ --library sub/../roms
cd "$root"
for _ in $(seq 200); do
    [ "$(paths | wc -l)" -ge 2 ] && break
    sleep 0.1
done
close_and_check listed 0
grep -qx "library: 1 folder(s)" w/listed.out || fail "listed: $(grep '^library' w/listed.out)"
[ "$(paths | sort)" = "$(printf '%s\n' "$root/w/roms/Game.z64" "$root/w/roms/Other.z64")" ] ||
    fail "listed: records $(paths)"

# The folder and a game in it, both relative: the play time lands on the folder's record.
play one w --library roms roms/Game.z64
[ "$(paths | wc -l)" -eq 2 ] || fail "one: records $(paths)"
[ "$(played "$root/w/roms/Game.z64")" = 2 ] || fail "one: played $(played "$root/w/roms/Game.z64")"

# ".." in the typed game: the record of the file itself.
"$eeprom" games/Far.z64 1111222233334444
play far w ../games/Far.z64
play near w ./sub/../roms/Game.z64
[ "$(played "$root/games/Far.z64")" = 2 ] || fail "far: played $(played "$root/games/Far.z64")"
[ "$(played "$root/w/roms/Game.z64")" = 4 ] || fail "near: played $(played "$root/w/roms/Game.z64")"
! paths | grep -q '\.\.\|/\./' || fail "a record with . or ..: $(paths)"

# "lib/game.z64" from two folders: two games, two records.
"$eeprom" a/lib/game.z64 5555666677778888
"$eeprom" b/lib/game.z64 9999aaaabbbbcccc
play a a --library lib lib/game.z64
play b b --library lib lib/game.z64
for folder in a b; do
    secs=$(played "$root/$folder/lib/game.z64")
    [ "${secs:-0}" = 2 ] || fail "$folder: played ${secs:-nothing}, not 2 s: $(paths)"
done
! paths | grep -q '^lib/' || fail "a relative record: $(paths)"

# A library folder reached through a link, and a game typed by the folder's own path: one folder,
# and the play time lands on the library's entry, under the link's name.
ln -s games linked
play linked . --library linked games/Far.z64
[ "$(played "$root/linked/Far.z64")" = 2 ] || fail "linked: played $(played "$root/linked/Far.z64")"
[ "$(played "$root/games/Far.z64")" = 2 ] || fail "linked: played $(played "$root/games/Far.z64")"

# A state that cannot be written (a file-size limit) is told by its own name, with the cause.
sh -c 'ulimit -f 64 && exec "$0" "$@"' "$prog" --no-resume w/roms/Game.z64 >limited.out 2>limited.err &
pid=$!
win=$(find_window "$pid" '^Orvintale')
[ -n "$win" ] || { fail "limited: no window"; cat limited.err; exit 1; }
# Fields have run, so closing writes a resume point.
wait_fields limited 10
key_until limited F5 "^Save failed: "
grep -qxF "Save failed: writing $root/w/roms/Game.s1.state: File too large" limited.out ||
    fail "limited: $(grep '^Save failed' limited.out)"
! grep -q '\.tmp' limited.out limited.err || fail "limited: a temporary named: $(cat limited.out)"
# So is the resume point that closing could not write, and the run ends with code 2.
close_and_check limited 2
grep -qxF "orvintale: Couldn't keep your place: writing $root/w/roms/Game.s9.state: File too large" \
    limited.err || fail "limited: $(cat limited.err)"

[ "$failures" -eq 0 ] || exit 1
echo "desktop paths: all checks passed"
