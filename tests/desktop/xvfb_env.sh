# Sourced by the desktop end-to-end scripts.
# in_xvfb WORK SCRIPT ARGS...: runs SCRIPT ARGS in a fresh virtual X server with a private HOME,
# XDG folders and temporary folder under WORK, the dummy sound driver and no session bus (without
# one, SDL's D-Bus start-up may auto-launch a bus and block reading from it). The server does not
# reset between the program's runs.
in_xvfb() {
    work=$1
    shift
    exec env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_DATA_HOME="$work/home/.local/share" TMPDIR="$work/tmp" SDL_AUDIODRIVER=dummy \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" ORVINTALE_PIN=0 \
        LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0" \
        xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
}

# fresh_work WORK [FOLDER...]: empties WORK and makes in it the private home, XDG and temporary
# folders that in_xvfb uses, and each FOLDER.
fresh_work() {
    work=$1
    shift
    rm -rf "$work"
    mkdir -p "$work/home/.config" "$work/home/.local/share" "$work/tmp"
    for folder in "$@"; do mkdir -p "$work/$folder"; done
}

# need_corpus FILE: ends the script as skipped (exit 77) when the corpus file is missing.
need_corpus() { [ -f "$1" ] || { echo "no cartridge corpus ($1); skipped"; exit 77; }; }

# find_window PID NAME_PATTERN: prints the id of PID's visible window whose name matches, waiting
# up to 40 s for it; prints nothing when none shows.
find_window() {
    for _ in $(seq 400); do
        id=$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
}

# title_is NAME PATTERN: waits up to 5 s for the title of the window $win to match (grep -E);
# else calls `fail` with NAME.
title_is() {
    for _ in $(seq 50); do
        xdotool getwindowname "$win" 2>/dev/null | grep -qE "$2" && return 0
        sleep 0.1
    done
    fail "$1: title '$(xdotool getwindowname "$win")' never matched '$2'"
}

# key_until NAME KEY LINE: presses KEY until LINE shows on the program's standard output
# (NAME.out), up to 20 times; else calls `fail`.
key_until() {
    for _ in $(seq 20); do
        xdotool windowfocus "$win" 2>/dev/null || true
        xdotool key "$2"
        for _ in $(seq 10); do
            grep -q "$3" "$1.out" && return 0
            sleep 0.1
        done
    done
    fail "$1: $2 never gave '$3'"
    cat "$1.out" "$1.err"
}

# close_and_check NAME [CODE]: closes the window $win as its close button does ($close) and
# checks that the program $pid exits with CODE (0 when not given) within a minute.
close_and_check() {
    "$close" "$win"
    wait_exit "$1"
    [ "$rc" -eq "${2:-0}" ] || { fail "$1: exit code $rc, not ${2:-0}"; cat "$1.err"; }
}

# within SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds, for at least SECONDS;
# false when it never did.
within() {
    within_tries=$(($1 * 10))
    shift
    for _ in $(seq "$within_tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# ended PID: the child PID has ended (a zombie not yet waited for counts).
ended() {
    proc_state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1 || true)
    [ -z "$proc_state" ] || [ "$proc_state" = Z ]
}

# wait_exit NAME [SECONDS]: waits up to SECONDS (60) for the program $pid to end and sets $rc to
# its exit code; one still running then is killed and counted as a failure.
wait_exit() {
    if ! within "${2:-60}" ended "$pid"; then
        fail "$1: still running after ${2:-60} s"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rc=0
    wait "$pid" || rc=$?
}

# lines NAME PATTERN: how many lines of the program's standard output (NAME.out) match PATTERN.
lines() {
    line_count=$(grep -c "$2" "$1.out" 2>/dev/null || true)
    echo "${line_count:-0}"
}
more_lines() { [ "$(lines "$1" "$2")" -gt "$3" ]; }

# wait_line NAME PATTERN [SECONDS]: waits up to SECONDS (20) for a line matching PATTERN on the
# program's standard output (NAME.out); else counts a failure.
wait_line() {
    within "${3:-20}" more_lines "$1" "$2" 0 || { fail "$1: no line '$2'"; cat "$1.out" "$1.err"; }
}

# key_once NAME KEY LINE [SECONDS]: presses KEY once and waits up to SECONDS (20) for one more
# line matching LINE on the program's standard output (NAME.out) than there was; else counts a
# failure.
key_once() {
    lines_had=$(lines "$1" "$3")
    xdotool windowfocus "$win" 2>/dev/null || true
    xdotool key "$2"
    within "${4:-20}" more_lines "$1" "$3" "$lines_had" && return 0
    fail "$1: $2 never gave '$3'"
    cat "$1.out" "$1.err"
}

# dump_field NAME: F10 prints the machine's state; sets $field to the number of fields the
# running game's machine has run, as that dump says (empty when no dump came).
dump_field() {
    field=
    dumps_had=$(lines "$1" '^--- field ')
    key_once "$1" F10 '^--- field '
    more_lines "$1" '^--- field ' "$dumps_had" || return 0
    field=$(sed -n 's/^--- field \([0-9]*\) .*/\1/p' "$1.out" | tail -n 1)
}

# wait_fields NAME COUNT [SECONDS]: dumps (F10) until the game's machine has run COUNT fields,
# for up to SECONDS (60); else counts a failure. Whatever the game does in those fields is done.
wait_fields() {
    for _ in $(seq $((${3:-60} * 4))); do
        dump_field "$1"
        [ -n "$field" ] || return 0
        [ "$field" -ge "$2" ] && return 0
        sleep 0.25
    done
    fail "$1: the game ran $field fields, not $2"
}

# fields_on NAME COUNT: waits (wait_fields) until the game has run COUNT more fields than now.
fields_on() {
    dump_field "$1"
    if [ -n "$field" ]; then wait_fields "$1" $((field + $2)); fi
}

# fail TEXT: one failed check, counted in $failures; the script ends with the count.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# pixel PNG X Y: the pixel's colour as six lower-case hex digits.
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6 | tr 'A-F' 'a-f'; }

# shot NAME: the window $win as NAME.xwd and NAME.png.
shot() { xwd -silent -id "$win" >"$1.xwd" && convert "$1.xwd" "$1.png"; }

# pixel_is NAME X Y COLOUR: a new shot NAME shows COLOUR at X Y; pixel_not: another colour.
pixel_is() { shot "$1" && [ "$(pixel "$1.png" "$2" "$3")" = "$4" ]; }
pixel_not() { shot "$1" && [ "$(pixel "$1.png" "$2" "$3")" != "$4" ]; }

# start NAME ARGS...: runs $prog with ARGS (its output in NAME.out and NAME.err), waits for its
# window and focuses it; sets $pid and $win. Without a window the script ends there.
start() {
    name=$1
    shift
    "$prog" "$@" >"$name.out" 2>"$name.err" &
    pid=$!
    win=$(find_window "$pid" '^Orvintale')
    [ -n "$win" ] || { fail "$name: no window"; cat "$name.err"; kill "$pid"; exit 1; }
    xdotool windowfocus --sync "$win" 2>/dev/null || true
}

# played PATH: the play time the library index ($index) records for the game at PATH; nothing
# when it has no record of it.
played() {
    awk -v p="path = \"$1\"" '$0 == p { f = 1 } f && /^played_secs = / { print $3; exit }' "$index"
}
