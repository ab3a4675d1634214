#!/usr/bin/env bash
# A time lapse through the real window, under a real window manager (openbox
# on Xvfb), killed with SIGKILL mid-run and started again: the program
# offers to carry the run on, Return takes the offer, and the run goes on
# into the same file. Killed once more with "Carry on by itself" chosen, it
# carries on with no key pressed. The file at the end is the same file
# (inode), nothing was set aside beside it, ffprobe reads it without a
# complaint, and it holds every frame the file held at each kill, unchanged
# (framemd5), then the frames taken after.
#   carry-on.sh ZEMRAK [NAME]   NAME: week.avi (Motion JPEG), or week.mp4 (H.264)
set -euo pipefail
zemrak=$1
name=${2:-week.avi}
for tool in Xvfb openbox xdotool xprop ffprobe ffmpeg; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (xvfb, openbox, xdotool, x11-utils, ffmpeg; scripts/install-deps installs them): skipped"; exit 77; }
done
scratch=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -9 "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
wait_for() { # SECONDS COMMAND...: until the command succeeds
    local tries=$(($1 * 10))
    shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
pids+=($!)
wait_for 10 test -s "$scratch/display" || { cat "$scratch/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(cat "$scratch/display")
openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    { cat "$scratch/openbox.log"; echo "FAIL: openbox did not start"; exit 1; }

config=$scratch/home/.config
mkdir -p "$config/zemrak" "$scratch/runtime" "$scratch/videos"
chmod 700 "$scratch/runtime"
file=$scratch/videos/$name
# A quarter-second time lapse: a checkpoint every second or so.
printf '[INTERVAL]\nHOUR=0\nMINS=0\nSEC=0\nMSEC=250\n' >"$config/ZEMRAK.INI"
codec=mjpg
case $name in *.mp4) codec=h264 ;; esac
printf '[Service]\nCaptureFile=%s\nCodec=%s\n' "$file" "$codec" >"$config/zemrak/capture.ini"

zemrak_pid=
start_zemrak() {
    env -u QT_QPA_PLATFORM HOME="$scratch/home" XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$scratch/runtime" \
        ZEMRAK_DRIVER=test-pattern "$zemrak" >>"$scratch/zemrak.log" 2>&1 </dev/null &
    zemrak_pid=$!
    pids+=($zemrak_pid)
    window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$zemrak_pid" --name '^Zemrak  V1\.3$' | head -n 1) ||
        { cat "$scratch/zemrak.log"; echo "FAIL: the main window did not show"; exit 1; }
}
frames() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1" 2>/dev/null || echo 0; }
more_frames_than() { [ "$(frames "$file")" -gt "$1" ]; }
hashes() { ffmpeg -v error -i "$1" -map 0:v:0 -c copy -f framemd5 - | grep -v '^#' | awk -F, '{ print $NF }'; }
# Kills the program once the file holds more than that many frames, and
# keeps a copy of the file as the kill left it.
kill_after() { # FRAMES COPY
    wait_for 60 more_frames_than "$1" || fail "the file did not reach $1 frames"
    kill -9 "$zemrak_pid"
    wait "$zemrak_pid" 2>/dev/null || true
    cp "$file" "$2"
}

echo "== a run started, then killed"
start_zemrak
xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers alt+f s
kill_after 8 "$scratch/part1.avi"
inode=$(stat -c %i "$file")
grep -q '^File=' "$config/zemrak/capture.ini" || fail "the store notes no unfinished run"
part1=$(frames "$scratch/part1.avi")
echo "the kill left $part1 frames"
[ "$part1" -gt 0 ] || fail "the killed run's file holds no frame"

echo "== started again: Return carries the run on"
start_zemrak
# The box is titled as the program; the main window, too, while it maps.
find_box() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$zemrak_pid" --name '^Zemrak$' 2>/dev/null); do
        [ "$w" != "$window" ] && [ "$(xdotool getwindowname "$w")" = Zemrak ] && { echo "$w"; return 0; }
    done
    return 1
}
wait_for 30 find_box || { cat "$scratch/zemrak.log"; echo "FAIL: no offer to carry the run on"; exit 1; }
box=$(find_box)
# Return once the box has the keyboard; again should the first come before
# the box took it (it goes nowhere else: the main window has no default
# button).
box_shown() { xdotool search --onlyvisible --pid "$zemrak_pid" --name '^Zemrak$' | grep -qx "$box"; }
for try in 1 2 3 4 5; do
    xdotool windowactivate --sync "$box" 2>/dev/null || true
    wait_for 5 sh -c "[ \"\$(xdotool getactivewindow)\" = $box ]" || true
    xdotool key --clearmodifiers Return
    wait_for 2 sh -c "! xdotool search --onlyvisible --pid $zemrak_pid --name '^Zemrak\$' | grep -qx $box" && break
done
box_shown && fail "Return did not answer the offer"
kill_after $((part1 + 8)) "$scratch/part2.avi"
part2=$(frames "$scratch/part2.avi")
echo "the second kill left $part2 frames"

echo "== with Carry on by itself, no key"
sed -i 's/^\[Service\]$/[Service]\nCarryOnByItself=1/' "$config/zemrak/capture.ini"
start_zemrak
wait_for 60 more_frames_than $((part2 + 8)) || fail "the run was not carried on by itself"
kill -TERM "$zemrak_pid"
wait "$zemrak_pid" || fail "the program did not end well at SIGTERM"

echo "== the file"
[ "$(stat -c %i "$file")" = "$inode" ] || fail "the run went into another file"
others=$(ls "$scratch/videos" | grep -vxF "$name" || true)
[ -z "$others" ] || fail "files set aside beside the run's: $others"
complaints=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames "$file" 2>&1 >/dev/null || echo "ffprobe failed")
[ -z "$complaints" ] || fail "ffprobe complains: $complaints"
total=$(frames "$file")
echo "frames: $part1 at the first kill, $part2 at the second, $total at the end"
[ "$part2" -gt "$part1" ] || fail "Return did not carry the run on"
[ "$total" -gt "$part2" ] || fail "Carry on by itself did not carry the run on"
hashes "$file" >"$scratch/final.md5"
for part in part1 part2; do
    hashes "$scratch/$part.avi" >"$scratch/$part.md5"
    n=$(wc -l <"$scratch/$part.md5")
    head -n "$n" "$scratch/final.md5" | cmp -s - "$scratch/$part.md5" ||
        fail "the frames of $part are not all in the final file as they were"
done
grep -q '^File=.' "$config/zemrak/capture.ini" && fail "the store still notes the run after it ended with its file finished"

[ "$failures" -eq 0 ] || { cat "$scratch/zemrak.log"; exit 1; }
echo "all well"
