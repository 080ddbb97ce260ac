#!/bin/sh
# Command-line runs against hostile files: a pipe in place of the cartridge or the input script
# ends the run with code 2 at once instead of waiting for a writer, and a file-size limit makes
# --audio-out fail like any other write (code 2, a message, no WAV and no temporary left) instead
# of ending the program with SIGXFSZ.
# Usage: files_cli.sh ORVINTALE EEPROM_CART WORK_FOLDER
set -eu
prog=$1 cart=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export ORVINTALE_PIN=0
"$cart" game.z64

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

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

# 60 fields of sound are some 176 KB; the limit allows 8 blocks of 512 bytes.
expect_refused limit 'sound.wav: File too large' \
    sh -c 'ulimit -f 8 && exec "$0" "$@"' "$prog" --headless --frames 60 --audio-out sound.wav game.z64
[ ! -e sound.wav ] || fail "limit: a cut sound.wav is left ($(wc -c <sound.wav) bytes)"
[ -z "$(ls | grep '\.tmp$' || true)" ] || fail "limit: a temporary is left: $(ls)"

# Without the limit the same run writes the whole file.
"$prog" --headless --frames 60 --audio-out sound.wav game.z64 >full.out 2>full.err ||
    fail "unlimited: exit code $?: $(cat full.err)"
[ "$(wc -c <sound.wav)" -gt 4096 ] || fail "unlimited: sound.wav is too short"

[ "$failures" -eq 0 ] || exit 1
echo "command line files: all checks passed"
