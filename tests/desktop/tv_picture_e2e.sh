#!/bin/sh
# A still interlaced picture (LZ77GFX, 640x480) in the desktop program with the default TV
# picture, in a virtual X server: once the picture has settled, 8 window captures 0.27 s apart
# show one picture, and its rows alternate as two woven fields do.
# Usage: tv_picture_e2e.sh ORVINTALE CLOSE_WINDOW WORK_FOLDER CARTRIDGE
set -eu
. "$(dirname "$0")/xvfb_env.sh"

if [ "${1:-}" != "--inside" ]; then
    prog=$1 close=$2 work=$3 cart=$4
    need_corpus "$cart"
    fresh_work "$work" games
    # Closing writes the resume point beside the cartridge, so the game is played from a copy.
    cp "$cart" "$work/games/still.z64"
    in_xvfb "$work" "$0" --inside "$prog" "$close" "$work"
fi
prog=$2 close=$3 work=$4
cd "$work"

# crop NAME: a digest of the middle of the picture in capture NAME (the 1280x800 window shows the
# 640x474 picture at 632x474 from (324, 169)).
crop() {
    shot "$1"
    convert "$1.png" -crop 560x400+360+200 +repage "$1.crop.png"
    convert "$1.crop.png" rgb:- | md5sum | cut -c1-32
}

start still --no-resume games/still.z64
# The cartridge unpacks its picture in its first fields (about 20); past them, wait until two
# captures agree.
wait_fields still 120
previous=
settled=
for i in $(seq 60); do
    sleep 0.5
    now=$(crop "settle$i")
    if [ "$now" = "$previous" ]; then
        settled=1
        break
    fi
    previous=$now
done
[ -n "$settled" ] || fail "the picture never settled"

digests=
for i in 1 2 3 4 5 6 7 8; do
    digests="$digests $(crop "still$i")"
    sleep 0.27
done
distinct=$(echo "$digests" | tr ' ' '\n' | grep . | sort -u | wc -l)
[ "$distinct" -eq 1 ] || fail "8 captures hold $distinct different pictures"

# Woven, not line-doubled: the picture differs from itself with every second row repeated.
convert still1.png -crop 632x474+324+169 +repage picture.png
convert picture.png -sample 632x237! -sample 632x474! doubled.png
[ "$(convert picture.png rgb:- | md5sum)" != "$(convert doubled.png rgb:- | md5sum)" ] ||
    fail "the picture is line-doubled, not woven"

close_and_check still

[ "$failures" -eq 0 ] || exit 1
echo "desktop TV picture: all checks passed ($distinct picture in 8 captures)"
