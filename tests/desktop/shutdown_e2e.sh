#!/bin/sh
# The desktop program ends normally, keeping what the player would lose, when its standard
# streams cannot be written and when the terminal that started it hangs up: a run with standard
# output and error on /dev/full, on a pipe nobody reads, or with standard output closed plays to
# --exit-after and ends with code 0, and a SIGHUP with a game open ends it with code 0 after
# writing the resume point, settings.toml and index.toml.
# Usage: shutdown_e2e.sh ORVINTALE EEPROM_CART WORK_FOLDER
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 cart=$2 work=$3
    fresh_work "$work" games
    in_xvfb "$work" "$0" --inside "$prog" "$cart" "$work"
fi
prog=$2 cart=$3 work=$4
cd "$work"

"$cart" games/Game.z64
settings="$HOME/.config/orvintale/settings.toml"
index="$HOME/.local/share/orvintale/index.toml"
resume=games/Game.s9.state

# Every status line, notice and warning is lost; the run goes on and closes as usual.
rc=0
timeout 60 "$prog" --no-resume --exit-after 30 games/Game.z64 >/dev/full 2>/dev/full || rc=$?
[ "$rc" -eq 0 ] || fail "full streams: exit code $rc, not 0"
[ -s "$settings" ] || fail "full streams: no settings.toml"
[ -s "$resume" ] || fail "full streams: no resume point"

# The same with standard output closed, and with both streams on a pipe whose reader has left:
# no SIGPIPE, code 0.
mkfifo gone
true <gone &
exec 3>gone
wait
for streams in closed gone; do
    rm -f "$settings" "$resume"
    rc=0
    if [ "$streams" = closed ]; then
        timeout 60 "$prog" --no-resume --exit-after 30 games/Game.z64 >&- 2>"$streams.err" || rc=$?
    else
        timeout 60 "$prog" --no-resume --exit-after 30 games/Game.z64 >&3 2>&3 || rc=$?
    fi
    [ "$rc" -eq 0 ] || fail "$streams streams: exit code $rc, not 0"
    [ -s "$settings" ] || fail "$streams streams: no settings.toml"
    [ -s "$resume" ] || fail "$streams streams: no resume point"
done
exec 3>&-

rm -f "$settings" "$index" "$resume"
start hangup --no-resume games/Game.z64
# The game is open once the title names it; the resume point is written once it has run.
title_is hangup '^Orvintale · '
wait_fields hangup 10
kill -HUP "$pid"
wait_exit hangup
[ "$rc" -eq 0 ] || { fail "hangup: exit code $rc, not 0"; cat hangup.err; }
for f in "$resume" "$settings" "$index"; do
    [ -s "$f" ] || fail "hangup: no $f"
done

[ "$failures" -eq 0 ] || exit 1
echo "desktop shut-down: all checks passed"
