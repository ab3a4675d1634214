#!/usr/bin/env bash
# Builds Zemrak on arm64, the Raspberry Pi's architecture, in a Debian 12
# arm64 root run through qemu-user (binfmt_misc), and captures there: the
# program as a package builds it (tests/arm64/CMakeLists.txt) and the tests'
# capture child, which runs a time lapse from the test pattern through the
# real main window, offscreen, in Motion JPEG and in FFV1 (the libavcodec
# module); and zemrak-lapse, with no display and no platform for Qt at all,
# H.264 into an MP4 with the time stamp on. The files are checked from
# outside with the host's ffprobe, and the Motion JPEG frames' Huffman
# tables with its jpegtran.
#
# The root, with the build packages in it, is made once by mmdebstrap and
# kept as a tarball in ~/.cache/zemrak-arm64, named by a hash of what went
# into it; a later run only unpacks it. The compiles go through ccache, whose
# cache is kept there too, so a later run compiles only what changed. Needs
# root (chroot, mounts); skipped with exit 77 where this machine cannot run
# arm64 programs in a chroot.
#   arm64-build.sh SOURCE_DIR WORK_DIR
# ZEMRAK_ARM64_JOBS limits the build's jobs (all CPUs by default).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$2
jobs=${ZEMRAK_ARM64_JOBS:-$(nproc)}
cache=${ZEMRAK_ARM64_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zemrak-arm64}
suite=bookworm
mirror=http://deb.debian.org/debian
# What the package's build needs (debian/control's Build-Depends but
# debhelper, and g++, which build-essential brings there), ccache, and a font
# so that the test pattern's time is drawn.
mapfile -t build_depends < <(
    awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
         on && /^[ \t]/ { print; next } { on = 0 }' "$source_dir/debian/control" |
        tr ',' '\n' | sed -e 's/[[(|].*//' -e 's/[[:space:]]//g' | grep -v -e '^$' -e '^debhelper')
[ ${#build_depends[@]} -gt 0 ] || { echo "FAIL: no Build-Depends in debian/control"; exit 1; }
packages=(g++ "${build_depends[@]}" ccache fonts-dejavu-core)

skip() { echo "arm64 build skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root for its chroot and mounts"
for tool in mmdebstrap arch-test zstd unshare chroot ffprobe ffmpeg readelf jpegtran; do
    command -v "$tool" >/dev/null ||
        skip "$tool is missing (scripts/install-deps installs mmdebstrap, arch-test, zstd, ffmpeg, binutils, libjpeg-turbo-progs)"
done

# arm64 programs through qemu-user: binfmt_misc mounted and qemu's entry on.
if [ "$(dpkg --print-architecture)" != arm64 ]; then
    binfmt=/proc/sys/fs/binfmt_misc
    [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
        skip "binfmt_misc is not mounted and cannot be mounted here"
    if ! grep -qx enabled "$binfmt/qemu-aarch64" 2>/dev/null; then
        command -v update-binfmts >/dev/null && update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true
    fi
    grep -qx enabled "$binfmt/qemu-aarch64" 2>/dev/null ||
        skip "no binfmt_misc entry for qemu-aarch64 (qemu-user-static and binfmt-support)"
    # Without the F flag the kernel looks for the interpreter inside the chroot.
    grep -q '^flags:.*F' "$binfmt/qemu-aarch64" || skip "qemu-aarch64's binfmt_misc entry lacks the F (fix binary) flag"
fi
arch-test arm64 >/dev/null 2>&1 || skip "this machine cannot run arm64 programs (arch-test arm64)"
unshare --mount --pid --fork --kill-child true 2>/dev/null || skip "no mount and pid namespaces here (unshare)"

# The root, from the cache or made now. A lock keeps two runs from making it
# at once; a root is written under a temporary name and renamed when whole.
key=$(printf '%s\n' "$suite" "$mirror" "${packages[@]}" mmdebstrap-apt-1 | sha256sum | cut -c1-16)
tarball=$cache/root-$suite-arm64-$key.tar.zst
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ -f "$tarball" ]; then
    echo "== arm64 root from the cache: $tarball"
else
    echo "== making the arm64 root (mmdebstrap, once per package list): $tarball"
    started=$SECONDS
    log=$cache/mmdebstrap.log
    partial=$cache/partial-$key.tar.zst
    if ! mmdebstrap --mode=root --variant=apt --architectures=arm64 \
            --include="$(IFS=,; echo "${packages[*]}")" \
            "$suite" "$partial" "$mirror" >"$log" 2>&1; then
        tail -n 40 "$log"
        rm -f "$partial"
        echo "FAIL: mmdebstrap could not make the arm64 root"
        exit 1
    fi
    mv "$partial" "$tarball"
    # Roots of other package lists are of no more use.
    find "$cache" -maxdepth 1 -name 'root-*.tar.zst' ! -path "$tarball" -delete
    echo "   made in $((SECONDS - started)) s"
fi
flock -u 9

# A fresh copy of the root for this run, with the source tree in it. The
# run's mounts live in a namespace of their own and go with it, so nothing
# is left mounted inside the copy; rm stays on its file system all the same.
root=$work/root
rm -rf --one-file-system "$root"
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
mkdir -p "$root/src" "$root/out" "$root/ccache" "$cache/ccache"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
        (cd "$source_dir" && tar --null --ignore-failed-read -T - -cf -) | tar -C "$root/src" -xf -
else
    tar -C "$source_dir" --exclude=./build --exclude='./build-*' --exclude=./dist --exclude=./.git -cf - . |
        tar -C "$root/src" -xf -
fi

# Inside the root: configure and build, then two time lapses of 8 ticks at
# 250 ms, each with a settings folder of its own that names its encoder.
cat >"$root/run.sh" <<'EOF'
set -eu
export HOME=/root LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen ZEMRAK_DRIVER=test-pattern XDG_RUNTIME_DIR=/tmp/runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
echo "== configure"
export CCACHE_DIR=/ccache CCACHE_MAXSIZE=2G
ccache --zero-stats >/dev/null
cmake -S /src/tests/arm64 -B /build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    >/out/configure.log 2>&1 ||
    { tail -n 40 /out/configure.log; exit 1; }
grep -E 'libcamera' /out/configure.log || true
echo "== build, $1 jobs"
start=$(date +%s)
cmake --build /build -j "$1" >/out/build.log 2>&1 || { tail -n 60 /out/build.log; exit 1; }
echo "   built in $(( $(date +%s) - start )) s; ccache: $(ccache --print-stats | awk -F'\t' '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses = $2 }
    END { printf "%d hits, %d misses", hits, misses }')"
for codec in MJPEG FFV1; do
    echo "== time lapse, $codec"
    export XDG_CONFIG_HOME=/tmp/config-$codec
    mkdir -p "$XDG_CONFIG_HOME/zemrak"
    printf '[Service]\nCodec=%s\n' "$codec" >"$XDG_CONFIG_HOME/zemrak/capture.ini"
    echo | timeout 300 /build/zemrak_capture_child "/out/$codec.avi" 250 --frames 8 >"/out/$codec.txt" 2>&1 || true
    cat "/out/$codec.txt"
done
echo "== zemrak-lapse, headless, H.264 into an MP4, stamped"
export XDG_CONFIG_HOME=/tmp/config-lapse
mkdir -p "$XDG_CONFIG_HOME/zemrak"
printf '[Service]\nCodec=h264\nTimeStamp=1\n' >"$XDG_CONFIG_HOME/zemrak/capture.ini"
status=0
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY -u ZEMRAK_DRIVER timeout 300 /build/zemrak/zemrak-lapse \
    --camera test-pattern --interval 0.25 --frames 8 --output /out/lapse.mp4 >/out/lapse.txt 2>&1 || status=$?
echo "status: $status" >>/out/lapse.txt
cat /out/lapse.txt
EOF
echo "== into the arm64 root (packages: ${packages[*]})"
unshare --mount --pid --fork --kill-child --mount-proc="$root/proc" sh -c '
    mount --bind "$1" "$2/ccache" || exit
    exec chroot "$2" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /bin/sh /run.sh "$3"' \
    sh "$cache/ccache" "$root" "$jobs"

# What came out, checked from here.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for program in build/zemrak/zemrak build/zemrak/zemrak-lapse build/zemrak_capture_child "$root"/build/*.so; do
    program=${program#"$root"/}
    machine=$(readelf -h "$root/$program" 2>/dev/null | sed -n 's/^ *Machine: *//p')
    [ "$machine" = AArch64 ] && echo "$program: $machine" || fail "$program is not an arm64 build (${machine:-missing})"
done
for codec in MJPEG FFV1; do
    out=$root/out/$codec.txt
    avi=$root/out/$codec.avi
    grep -qx 'stored: 8' "$out" || fail "$codec: the time lapse did not store its 8 frames"
    ! grep -q '^dialog:' "$out" || fail "$codec: the program showed a box"
    want=$(echo "$codec" | tr '[:upper:]' '[:lower:]')
    probe=$(ffprobe -v error -select_streams v:0 -count_frames \
                -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$avi" 2>&1) || true
    [ "$probe" = "$want,640,480,8" ] && echo "$codec.avi: $probe" ||
        fail "$codec.avi: ffprobe says '$probe', not '$want,640,480,8'"
    # Every frame decodes, and the pattern moves: the frames are not all one.
    errors=$(ffmpeg -nostdin -v error -i "$avi" -f null - 2>&1) || errors="ffmpeg failed: $errors"
    [ -z "$errors" ] || fail "$codec.avi does not decode cleanly: $errors"
    distinct=$(ffmpeg -nostdin -v error -i "$avi" -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $NF}' | sort -u | wc -l)
    [ "$distinct" -ge 2 ] || fail "$codec.avi: its frames are all the same picture"
done
# zemrak-lapse ended by itself after its frames, whole.
grep -qx 'status: 0' "$root/out/lapse.txt" || fail "zemrak-lapse did not end with status 0"
grep -q 'Stopped (8 frames taken)' "$root/out/lapse.txt" || fail "zemrak-lapse did not stop after its 8 frames"
probe=$(ffprobe -v error -select_streams v:0 -count_frames \
            -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$root/out/lapse.mp4" 2>&1) || true
[ "$probe" = "h264,640,480,8" ] && echo "lapse.mp4: $probe" ||
    fail "lapse.mp4: ffprobe says '$probe', not 'h264,640,480,8'"
errors=$(ffmpeg -nostdin -v error -i "$root/out/lapse.mp4" -f null - 2>&1) || errors="ffmpeg failed: $errors"
[ -z "$errors" ] || fail "lapse.mp4 does not decode cleanly: $errors"
# The Motion JPEG encoder counts the Huffman symbols with vector code of each
# architecture's own: each frame's tables are the ones libjpeg fits to its
# coefficients, so jpegtran fitting them again changes no byte of the scan.
# (jpegtran gives each table a segment of its own, where we put all four in
# one, so the headers before it differ.)
from_scan() {
    local file=$1 at=2 mark marker length
    while :; do
        read -r mark marker length < <(od -An -tu1 -j "$at" -N4 "$file" | awk '{print $1, $2, $3 * 256 + $4}')
        [ "$mark" = 255 ] && [ -n "$length" ] || return 1
        [ "$marker" = 218 ] && break # SOS
        at=$((at + 2 + length))
    done
    tail -c +"$((at + 1))" "$file"
}
frames=$work/mjpeg-frames
rm -rf "$frames"
mkdir -p "$frames"
ffmpeg -nostdin -v error -i "$root/out/MJPEG.avi" -c copy -f image2 "$frames/%d.jpg" ||
    fail "MJPEG.avi: ffmpeg cannot take its frames out"
for jpeg in "$frames"/*.jpg; do
    jpegtran -optimize -copy none "$jpeg" >"$frames/refit" &&
        from_scan "$frames/refit" >"$frames/refit.scan" && from_scan "$jpeg" | cmp -s - "$frames/refit.scan" ||
        fail "MJPEG.avi frame $(basename "$jpeg" .jpg): its Huffman tables are not the ones libjpeg fits"
done
rm -rf "$frames"
[ "$failures" -eq 0 ] || exit 1
echo "arm64 build and capture: passed"
rm -rf --one-file-system "$root"
