#!/bin/sh
# Command-line runs whose standard streams cannot be written (/dev/full, or closed): a message
# that cannot be written is dropped and the exit code is what it would have been, never a crash
# (134). A run whose own output (the frame hash, the bench summary, help, version) cannot be
# written ends with code 2.
# Usage: streams_cli.sh ORVINTALE EEPROM_CART WORK_FOLDER
set -eu
prog=$1 cart=$2 work=$3
. "$(dirname "$0")/cli_env.sh"
cli_work "$work" "$cart"

# check NAME CODE OUT ERR PATTERN ARGS...: runs the program with standard output to OUT and
# standard error to ERR ("file" for a file, "full" for /dev/full, "clsd" for closed), expects exit code
# CODE, and PATTERN (grep -E, "-" for none) in what reached a file.
check() {
    name=$1 code=$2 out=$3 err=$4 pattern=$5
    shift 5
    [ "$out" = full ] && out=/dev/full || out="$name.out"
    rc=0
    case $err in
    clsd) timeout 60 "$prog" "$@" >"$out" 2>&- </dev/null || rc=$? ;;
    full) timeout 60 "$prog" "$@" >"$out" 2>/dev/full </dev/null || rc=$? ;;
    *) timeout 60 "$prog" "$@" >"$out" 2>"$name.err" </dev/null || rc=$? ;;
    esac
    [ "$rc" -eq "$code" ] || fail "$name: exit code $rc, not $code"
    if [ "$pattern" != - ]; then
        cat "$name.out" "$name.err" 2>/dev/null | grep -qE "$pattern" ||
            fail "$name: no '$pattern' in: $(cat "$name.out" "$name.err" 2>/dev/null)"
    fi
}

full='writing standard output: No space left on device'
#     name          code out  err  pattern                      arguments
check headless      0    file full '^1 frames, .*hash [0-9a-f]{16}$' --headless --frames 1 game.z64
check err_closed    0    file clsd '^1 frames'                  --headless --frames 1 game.z64
check missing       2    file full -                            --headless --frames 1 missing.z64
check usage         2    file full -                            --bogus
check help          0    file full '^Orvintale'                 --help
check bench         0    file full 'hash'                       --bench 1 game.z64
check hash_lost     2    full file "^orvintale: $full$"         --headless --frames 1 game.z64
check summary_lost  2    full file "^orvintale: $full$"         --bench 1 game.z64
check help_lost     2    full file "^orvintale: $full$"         --help
check version_lost  2    full file "^orvintale: $full$"         --version
check both_full     2    full full -                            --headless --frames 1 game.z64
check help_both     2    full full -                            --help

[ "$failures" -eq 0 ] || exit 1
echo "command line streams: all checks passed"
