#!/bin/sh
# The command line's cartridge file, in the desktop program inside a virtual X server with a
# private home folder: F4 reboots the same file, but another game copied over the file during
# play is not rebooted (the notice says why, the first game plays on and its save keeps its
# bytes, and the other game gets no save of its own); and a game typed as a relative path has its
# play time recorded under its absolute path, on the library's entry for the file, apart from a
# same-named game of another folder.
# Usage: cartridge_file_e2e.sh ORVINTALE CLOSE_WINDOW EEPROM_CART WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 eeprom=$3 work=$4
    fresh_work "$work" r a/g b/g
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$eeprom" "$work"
fi
prog=$2 close=$3 eeprom=$4 work=$5
cd "$work"
work=$(pwd -P) # as the program finds its working folder

saves="$HOME/.local/share/orvintale/saves"
bytes() { od -An -tx1 "$1" | tr -d ' \n'; }

# The cartridge counts its boots in its EEPROM: 00 at the first, 01 after the reset. It writes
# the counter in its first field; after ten the first boot's count is in the machine.
"$eeprom" r/Game.z64
"$eeprom" other.z64 FEDCBA9876543210
start reset --no-resume r/Game.z64
wait_fields reset 10
key_once reset F4 "^Reset$"
save="$saves/note-01234567.eep"
first_byte() { head -c 1 "$save" 2>/dev/null | od -An -tx1 | tr -d ' '; }
# F6 writes the save now: once the rebooted game's counter has come from its machine, it reads 01.
saved_counter() {
    key_once reset F6 "^Save written$"
    [ "$(first_byte)" = "$1" ]
}
within 30 saved_counter 01 || fail "reset: the counter is $(first_byte), not 1"
kept=$(bytes "$save")
# Another game over the file: the reset is refused and nothing of it reaches the first's save.
cp other.z64 r/Game.z64
key_once reset F4 "^Reset failed: Game.z64 now holds another cartridge$"
# A rebooted game would write its EEPROM in its first field; the old machine runs on for 30
# fields after the refusal, and closing writes the save of every field run.
fields_on reset 30
close_and_check reset 0
grep -qxF "reset: Game.z64 now holds another cartridge" reset.err || fail "reset: no error line"
[ "$(bytes "$save")" = "$kept" ] || fail "reset: the first game's save changed"
[ ! -e "$saves/note-fedcba98.eep" ] || fail "reset: the other game got a save"

# Two games typed as g/Game.z64 from two folders, the first folder also a library folder.
"$eeprom" a/g/Game.z64
"$eeprom" b/g/Game.z64 0011223344556677
mkdir -p "$HOME/.config/orvintale"
printf 'library_folders = ["%s/a/g"]\n' "$work" >"$HOME/.config/orvintale/settings.toml"
for folder in a b; do
    (cd "$folder" && "$prog" --no-resume --fullspeed --exit-after 120 g/Game.z64) \
        >"$folder.out" 2>"$folder.err" || fail "$folder: exit code $?"
done
index="$HOME/.local/share/orvintale/index.toml"
for folder in a b; do
    secs=$(played "$work/$folder/g/Game.z64")
    [ "${secs:-0}" -eq 2 ] || fail "$folder: played ${secs:-nothing}, not 2 s: $(cat "$index")"
done
! grep -q '^path = "g/' "$index" || fail "a play time under the typed path: $(cat "$index")"

[ "$failures" -eq 0 ] || exit 1
echo "desktop cartridge file: all checks passed"
