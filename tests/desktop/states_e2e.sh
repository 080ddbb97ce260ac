#!/bin/sh
# Save states in the running desktop program, in a virtual X server with a private home folder:
# F5 writes slot 1 and its picture beside the cartridge, F7 loads it, F12 takes a screenshot,
# closing writes the resume point, and the next start asks to resume.
# Usage: states_e2e.sh ORVINTALE CLOSE_WINDOW WORK_FOLDER CARTRIDGE
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 work=$3 cart=$4
    need_corpus "$cart"
    fresh_work "$work" games
    # States are written beside the cartridge, so the game is played from a copy.
    cp "$cart" "$work/games/hello.z64"
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$work"
fi
prog=$2 close=$3 work=$4
cd "$work"
game=games/hello

title() { xdotool getwindowname "$win"; }

start play "$game.z64"
# The resume point is written at close once the game has run.
wait_fields play 10
key_until play F5 "^Saved to slot 1$"
[ -s "$game.s1.state" ] || fail "play: no slot 1 file"
[ -s "$game.s1.png" ] || fail "play: no slot 1 picture"
[ "$(identify -format %wx%h "$game.s1.png" 2>/dev/null)" = "256x192" ] ||
    fail "play: the slot picture is not 256x192"
key_until play F7 "^Loaded slot 1$"
key_until play F12 "^Screenshot "
ls "$HOME/Pictures/Orvintale/"hello-*.png >/dev/null 2>&1 || fail "play: no screenshot"
[ ! -e "$game.s9.state" ] || fail "play: resume point written while playing"
close_and_check play
[ -s "$game.s9.state" ] || fail "play: quitting wrote no resume point"
grep -qxF "cartridge: hello [$(sed -n 's/^cartridge: hello \[\(.*\)\]$/\1/p' play.out)]" play.out ||
    fail "play: no cartridge line"

# The next start asks: the game waits paused behind the prompt, and closing it there keeps the
# resume point as it was.
before=$(cksum <"$game.s9.state")
start ask "$game.z64"
asked=""
for _ in $(seq 50); do
    case "$(title)" in *" · paused") asked=yes; break ;; esac
    sleep 0.1
done
[ -n "$asked" ] || fail "ask: the game did not wait at the resume prompt (title: $(title))"
close_and_check ask
[ "$(cksum <"$game.s9.state")" = "$before" ] || fail "ask: the resume point changed"

# Answering the prompt resumes where the first run left off.
start resume "$game.z64"
title_is resume ' · paused$'
key_until resume Return "^Resumed where you left off$"
close_and_check resume

# --no-resume boots fresh without asking.
start fresh "$game.z64" --no-resume
# The title names the game once it is open, paused when it asks.
title_is fresh '^Orvintale · '
case "$(title)" in *paused*) fail "fresh: asked to resume with --no-resume" ;; esac
close_and_check fresh

[ "$failures" -eq 0 ] || exit 1
echo "desktop states: all checks passed"
