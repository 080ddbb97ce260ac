#!/bin/sh
# Command-line runs against hostile files: a pipe in place of the cartridge or the input script
# ends the run with code 2 at once instead of waiting for a writer, and a file-size limit makes
# --audio-out fail like any other write (code 2, a message, no WAV and no temporary left) instead
# of ending the program with SIGXFSZ. Outputs that are no regular file are written to, never
# replaced: a device keeps its node, a pipe without a reader is refused at once, standard output
# takes the WAV as a stream; a --dump or --bench-dump that fails leaves the old file whole, and
# one named as the cartridge or the input script is refused. An input script's errors name it and
# the place where it goes wrong; one nested too deep is refused there, not by a crash.
# Usage: files_cli.sh ORVINTALE EEPROM_CART WORK_FOLDER
set -eu
prog=$1 cart=$2 work=$3
. "$(dirname "$0")/cli_env.sh"
cli_work "$work" "$cart"

# expect_refused NAME PATTERN COMMAND...: the run ends with code 2 and PATTERN on standard error.
# A hung run is stopped after 20 s (code 124 from timeout).
expect_refused() {
    name=$1 pattern=$2
    shift 2
    rc=0
    timeout 20 "$@" >"$name.out" 2>"$name.err" </dev/null || rc=$?
    [ "$rc" -eq 2 ] || fail "$name: exit code $rc, not 2"
    grep -q "$pattern" "$name.err" || fail "$name: no '$pattern' in: $(cat "$name.err")"
}

mkfifo pipe.z64 pipe.zip pipe.txt
expect_refused cartridge 'pipe.z64: not a regular file' "$prog" --headless --frames 1 pipe.z64
expect_refused zipped 'pipe.zip: not a regular file' "$prog" --headless --frames 1 pipe.zip
expect_refused script 'pipe.txt.*not a regular file' "$prog" --headless --frames 1 --input pipe.txt game.z64

# An input script nested 300,000 levels deep (600 KB) is refused at its place, not by a crash;
# also after a byte-order mark, which the reader skips (its columns start after it).
# So are keys with '+', which the newer syntax takes in bare keys: a header, and 1,000,000 dotted
# segments.
awk 'BEGIN { printf "["; for (i = 0; i < 299999; i++) printf "a."; print "a]" }' >deep.toml
printf '\357\273\277' | cat - deep.toml >marked.toml
awk 'BEGIN { printf "[a+"; for (i = 0; i < 300000; i++) printf ".a"; print "]" }' >plus.toml
awk 'BEGIN { printf "a+"; for (i = 0; i < 999999; i++) printf ".a"; print " = 1" }' >pluskey.toml
for place in deep:202 marked:202 plus:203 pluskey:202; do
    script=${place%:*} column=${place#*:}
    expect_refused $script-script "line 1, column $column" \
        "$prog" --headless --frames 1 --input $script.toml game.z64
    grep -q "^orvintale: reading input script $script.toml: TOML parse error at line 1, column $column\$" \
        $script-script.err || fail "$script-script: $(head -c 300 $script-script.err)"
    grep -q '^nested deeper than 100 levels$' $script-script.err || fail "$script-script: no reason given"
done

# A script's other errors name it and the place of the offending value, the reason last.
# script_error NAME PLACE REASON
script_error() {
    expect_refused $1-error "^orvintale: reading input script $1.toml: TOML parse error at $2\$" \
        "$prog" --headless --frames 1 --input $1.toml game.z64
    [ "$(tail -n 1 $1-error.err)" = "$3" ] || fail "$1-error: not ending with '$3': $(cat $1-error.err)"
}
printf '[[step]]\nat = 0\n\n[[step]]\nat = 5\nbuttons = ["A", "\303\204"]\n' >button.toml
script_error button 'line 6, column 17' 'unknown button Ä'
printf 'players = 1\n\n[[step]]\nat = "x"\n' >type.toml
script_error type 'line 4, column 6' 'invalid type: string "x", expected u32'
printf '[[step]]\nat = 0\n\n\n= 1\n' >syntax.toml
script_error syntax 'line 5, column 1' \
    "Error while parsing root table: expected keys, tables, whitespace or comments, saw '='"
printf 'players = 2\n\npak = "transfer"\n' >pak.toml
script_error pak 'line 3, column 7' 'unknown pak transfer'
printf 'players = 1\npak = "caf\351"\n' >latin1.toml
expect_refused latin1-error \
    '^orvintale: reading input script latin1.toml: stream did not contain valid UTF-8 at line 2, column 11$' \
    "$prog" --headless --frames 1 --input latin1.toml game.z64

# 60 fields of sound are some 176 KB; the limit allows 8 blocks of 512 bytes.
expect_refused limit 'sound.wav: File too large' \
    sh -c 'ulimit -f 8 && exec "$0" "$@"' "$prog" --headless --frames 60 --audio-out sound.wav game.z64
[ ! -e sound.wav ] || fail "limit: a cut sound.wav is left ($(wc -c <sound.wav) bytes)"
[ -z "$(ls | grep '\.tmp$' || true)" ] || fail "limit: a temporary is left: $(ls)"

# Without the limit the same run writes the whole file.
"$prog" --headless --frames 60 --audio-out sound.wav game.z64 >full.out 2>full.err ||
    fail "unlimited: exit code $?: $(cat full.err)"
[ "$(wc -c <sound.wav)" -gt 4096 ] || fail "unlimited: sound.wav is too short"

# A pipe without a reader: refused at once, and still a pipe.
mkfifo unread.wav unread.png
expect_refused unread-wav 'unread.wav: no reader' "$prog" --headless --frames 1 --audio-out unread.wav game.z64
[ -p unread.wav ] || fail "unread-wav: the pipe was replaced"
expect_refused unread-png 'unread.png: no reader' "$prog" --headless --frames 1 --dump unread.png game.z64
[ -p unread.png ] || fail "unread-png: the pipe was replaced"
mkfifo unread.csv
expect_refused unread-csv 'unread.csv: no reader' "$prog" --bench 1 --bench-dump unread.csv game.z64
[ -p unread.csv ] || fail "unread-csv: the pipe was replaced"

# A device node takes the sound and stays a device. As root a node of the null device made here
# (a wrong rename would replace it, so the system's /dev/null is not put at risk); else /dev/null.
null=/dev/null
if [ "$(id -u)" -eq 0 ]; then
    mknod null c 1 3
    null=$work/null
fi
"$prog" --headless --frames 1 --audio-out "$null" game.z64 >null.out 2>null.err ||
    fail "null: exit code $?: $(cat null.err)"
[ -c "$null" ] || fail "null: $null is no longer a character device"
"$prog" --bench 1 --bench-dump "$null" game.z64 >null-csv.out 2>null-csv.err ||
    fail "null-csv: exit code $?: $(cat null-csv.err)"
[ -c "$null" ] || fail "null-csv: $null is no longer a character device"

# Standard output as a stream: exactly the WAV (44 bytes and 4 a sound frame), the lines on
# standard error. Named as /proc/self/fd/1, where /dev/stdout leads: a run that renamed a file
# over it as root would replace the system's /dev/stdout.
"$prog" --headless --frames 60 --audio-out /proc/self/fd/1 game.z64 2>stream.err | cat >stream.wav ||
    fail "stream: exit code $?: $(cat stream.err)"
frames=$(sed -n 's/^\([0-9]*\) sound frames .*/\1/p' stream.err)
[ -n "$frames" ] || fail "stream: no sound line on standard error: $(cat stream.err)"
[ "$(wc -c <stream.wav)" -eq $((44 + 4 * ${frames:-0})) ] ||
    fail "stream: $(wc -c <stream.wav) bytes for $frames sound frames"
[ "$(head -c 4 stream.wav)" = RIFF ] || fail "stream: no WAV on standard output"

# A dump that cannot be written leaves the picture of the run before as it was.
"$prog" --headless --frames 1 --dump old.png game.z64 >dump.out 2>dump.err ||
    fail "dump: exit code $?: $(cat dump.err)"
cp old.png old.copy
# The limit allows one block of 512 bytes, less than the picture.
[ "$(wc -c <old.png)" -gt 512 ] || fail "dump: old.png is too small for the limit"
expect_refused dump-limit 'old.png: File too large' \
    sh -c 'ulimit -f 1 && exec "$0" "$@"' "$prog" --headless --frames 1 --dump old.png game.z64
cmp -s old.png old.copy || fail "dump-limit: old.png was changed ($(wc -c <old.png) bytes)"
[ -z "$(ls | grep '\.tmp$' || true)" ] || fail "dump-limit: a temporary is left: $(ls)"

# So does a bench profile: 30 fields are some 1 KB of CSV, more than the one block allowed.
"$prog" --bench 30 --bench-dump old.csv game.z64 >csv.out 2>csv.err ||
    fail "csv: exit code $?: $(cat csv.err)"
cp old.csv old-csv.copy
[ "$(wc -c <old.csv)" -gt 512 ] || fail "csv: old.csv is too small for the limit"
expect_refused csv-limit 'old.csv: File too large' \
    sh -c 'ulimit -f 1 && exec "$0" "$@"' "$prog" --bench 30 --bench-dump old.csv game.z64
cmp -s old.csv old-csv.copy || fail "csv-limit: old.csv was changed ($(wc -c <old.csv) bytes)"
[ -z "$(ls | grep '\.tmp$' || true)" ] || fail "csv-limit: a temporary is left: $(ls)"

# An output named as the cartridge (here through a link) or the script is refused before the run
# and the file stays as it was.
cp game.z64 game.copy
printf '[[step]]\nat = 0\nbuttons = ["A"]\n' >script.toml
cp script.toml script.copy
ln -s game.z64 linked.z64
expect_refused dump-onto-cart 'orvintale: --dump linked.z64 would replace the cartridge image' \
    "$prog" --headless --frames 1 --dump linked.z64 game.z64
expect_refused sound-onto-script 'orvintale: --audio-out script.toml would replace the input script' \
    "$prog" --headless --frames 1 --input script.toml --audio-out script.toml game.z64
expect_refused csv-onto-cart 'orvintale: --bench-dump game.z64 would replace the cartridge image' \
    "$prog" --bench 1 --bench-dump game.z64 game.z64
cmp -s game.z64 game.copy || fail "onto-cart: game.z64 was changed"
cmp -s script.toml script.copy || fail "onto-script: script.toml was changed"

# Two spellings of one output that does not exist yet are refused too, and nothing is made.
mkdir -p adir
ln -s new.png dangling.wav
n=0
for other in ./new.png "$PWD/new.png" adir/../new.png dangling.wav; do
    n=$((n + 1))
    expect_refused "one-new-output-$n" "audio-out $other and --dump new.png name one file" \
        "$prog" --headless --frames 1 --dump new.png --audio-out "$other" game.z64
    [ ! -e new.png ] || fail "one-new-output-$n ($other): new.png was written"
done

[ "$failures" -eq 0 ] || exit 1
echo "command line files: all checks passed"
