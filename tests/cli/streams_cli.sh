#!/bin/sh
# Command-line runs whose standard streams cannot be written (/dev/full, closed, or a pipe whose
# reader has left): a message that cannot be written is dropped and the exit code is what it
# would have been, never a crash (134) or SIGPIPE (141). A run whose own output (the frame hash,
# the bench summary, help, version, a streamed WAV) cannot be written ends with code 2 and says
# so. An output named as standard output has it to itself: the lines go to standard error.
# Usage: streams_cli.sh ORVINTALE EEPROM_CART WORK_FOLDER
set -eu
prog=$1 cart=$2 work=$3
. "$(dirname "$0")/cli_env.sh"
cli_work "$work" "$cart"

# Descriptor 3 writes to a pipe whose only reader has already left.
mkfifo gone
true <gone &
exec 3>gone
wait

# check NAME CODE OUT ERR PATTERN ARGS...: runs the program with standard output to OUT and
# standard error to ERR ("file" for a file, "full" for /dev/full, "clsd" for closed, "gone" for
# the pipe without a reader), expects exit code CODE, and PATTERN (grep -E, "-" for none) in
# what reached a file.
check() {
    name=$1 code=$2 out=$3 err=$4 pattern=$5
    shift 5
    case $out in
    full) exec 4>/dev/full ;;
    gone) exec 4>&3 ;;
    *) exec 4>"$name.out" ;;
    esac
    case $err in
    full) exec 5>/dev/full ;;
    gone) exec 5>&3 ;;
    *) exec 5>"$name.err" ;;
    esac
    rc=0
    if [ "$out" = clsd ]; then
        timeout 60 "$prog" "$@" >&- 2>&5 </dev/null || rc=$?
    elif [ "$err" = clsd ]; then
        timeout 60 "$prog" "$@" >&4 2>&- </dev/null || rc=$?
    else
        timeout 60 "$prog" "$@" >&4 2>&5 </dev/null || rc=$?
    fi
    exec 4>&- 5>&-
    [ "$rc" -eq "$code" ] || fail "$name: exit code $rc, not $code"
    if [ "$pattern" != - ]; then
        cat "$name.out" "$name.err" 2>/dev/null | grep -qE "$pattern" ||
            fail "$name: no '$pattern' in: $(cat "$name.out" "$name.err" 2>/dev/null)"
    fi
}

# A node of the null device made here when root (a wrong rename would replace it, so the
# system's /dev/null is not put at risk); else /dev/null.
null=/dev/null
if [ "$(id -u)" -eq 0 ]; then
    mknod null c 1 3
    null=$work/null
fi

full='writing standard output: No space left on device'
broken='writing standard output: Broken pipe'
closed='writing standard output: Bad file descriptor'
#     name          code out  err  pattern                      arguments
check headless      0    file full '^1 frames, .*hash [0-9a-f]{16}$' --headless --frames 1 game.z64
check err_closed    0    file clsd '^1 frames'                  --headless --frames 1 game.z64
check err_gone      0    file gone '^1 frames'                  --headless --frames 1 game.z64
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
check hash_gone     2    gone file "^orvintale: $broken$"       --headless --frames 1 game.z64
check summary_gone  2    gone file "^orvintale: $broken$"       --bench 1 game.z64
check help_gone     2    gone file "^orvintale: $broken$"       --help
check version_gone  2    gone file "^orvintale: $broken$"       --version
check both_gone     2    gone gone -                            --headless --frames 1 game.z64
check hash_closed   2    clsd file "^orvintale: $closed$"       --headless --frames 1 game.z64
# With standard output closed, an output opened first must not take its number and the lines.
check dump_closed   2    clsd file "^orvintale: $closed$"       --headless --frames 1 --dump "$null" game.z64
[ -c "$null" ] || fail "dump_closed: $null is no longer a character device"

# The same with a pipe that is read: the lines never reach the reader.
mkfifo read.png
cat read.png >read.got &
exec 6>read.png
rc=0
"$prog" --headless --frames 1 --dump read.png game.z64 >&- 2>read.err </dev/null || rc=$?
exec 6>&-
wait
[ "$rc" -eq 2 ] || fail "read: exit code $rc, not 2"
grep -q "^orvintale: $closed$" read.err || fail "read: no '$closed' in: $(cat read.err)"
! grep -aq 'frames' read.got || fail "read: the lines went into the picture's pipe"

# An output named as standard output (/proc/self/fd/1, where /dev/stdout leads: a run that
# renamed a file over it as root would replace the system's /dev/stdout) holds exactly what a
# file would; the lines go to standard error.
"$prog" --headless --frames 2 --dump ref.png game.z64 >ref.out 2>ref.err ||
    fail "ref: exit code $?: $(cat ref.err)"
{
    rc=0
    "$prog" --headless --frames 2 --dump /proc/self/fd/1 game.z64 2>piped.err || rc=$?
    echo "$rc" >piped.rc
} | cat >piped.png
[ "$(cat piped.rc)" -eq 0 ] || fail "piped: exit code $(cat piped.rc): $(cat piped.err)"
cmp -s piped.png ref.png || fail "piped: standard output holds more than the picture"
grep -q '^2 frames, ' piped.err || fail "piped: no frames line on standard error: $(cat piped.err)"

{
    rc=0
    "$prog" --bench 2 --bench-dump /proc/self/fd/1 game.z64 2>profile.err || rc=$?
    echo "$rc" >profile.rc
} | cat >profile.csv
[ "$(cat profile.rc)" -eq 0 ] || fail "profile: exit code $(cat profile.rc): $(cat profile.err)"
[ "$(head -n 1 profile.csv)" = field,ms,cpu_stepped,cpu_idle,rsp,rdp_busy_ms,rdp_wait_ms ] ||
    fail "profile: standard output does not start with the profile: $(head -n 1 profile.csv)"
[ "$(wc -l <profile.csv)" -eq 3 ] || fail "profile: not 3 lines: $(cat profile.csv)"
grep -q '^bench game fields=2 ' profile.err || fail "profile: no summary: $(cat profile.err)"

# A streamed WAV whose reader leaves early (60 fields are some 176 KB, more than a pipe holds).
{
    rc=0
    "$prog" --headless --frames 60 --audio-out /proc/self/fd/1 game.z64 2>early.err || rc=$?
    echo "$rc" >early.rc
} | head -c 100 >early.wav
[ "$(cat early.rc)" -eq 2 ] || fail "early: exit code $(cat early.rc), not 2"
grep -q '^orvintale: /proc/self/fd/1: Broken pipe$' early.err ||
    fail "early: no broken pipe in: $(cat early.err)"

exec 3>&-
[ "$failures" -eq 0 ] || exit 1
echo "command line streams: all checks passed"
