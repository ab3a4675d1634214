#!/usr/bin/env bash
# Builds the tree inside a Debian 13 (trixie) root and runs its host tests
# there, against Qt 6.8, FFmpeg 7.1, GCC 14 and libcamera 0.4.
#   build-and-test.sh SOURCE_DIR WORK_DIR [CMAKE_OPTION...]
# The root is made once with debootstrap from Debian's archive and kept as
# a tarball in ~/.cache/zemrak-debian13, named after its package list, so
# that later runs on the machine need no network. The camera VM tests, the
# Debian package and this test itself are left out inside.
# ZEMRAK_JOBS sets the parallel jobs (nproc by default); ZEMRAK_KEEP_ROOT=1
# keeps WORK_DIR/root afterwards, to look into.
set -euo pipefail
src=$(realpath "$1")
work=$(realpath -m "$2")
shift 2

skip() { echo "$*: skipped"; exit 77; }

suite=trixie
mirror=${ZEMRAK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${ZEMRAK_JOBS:-$(nproc)}
exclude='Vivid|LibcameraVimc|DebianPackage|Debian13Build'
# What the build and the host tests need, as scripts/install-deps has it
# for Debian 12, in trixie's names.
packages=(
  g++ cmake ninja-build pkg-config make
  qt6-base-dev qt6-httpserver-dev qt6-websockets-dev libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
  libjpeg62-turbo-dev libfreetype-dev libfontconfig-dev libmosquitto-dev libgtest-dev libbenchmark-dev libcamera-dev
  librsvg2-bin libxcb1-dev libxcb-damage0-dev
  ffmpeg fonts-dejavu-core fonts-liberation2 gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-libav dbus-daemon
  tesseract-ocr tesseract-ocr-eng
  mosquitto mosquitto-clients rclone
  clang libclang-rt-19-dev
  desktop-file-utils appstream libxml2-utils man-db
  xvfb xauth openbox xdotool x11-utils
)

[ "$(id -u)" -eq 0 ] || skip "not root: debootstrap, chroot and mount need it"
for tool in debootstrap chroot unshare zstd flock; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps installs it)"
done
unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace to be had here"

arch=$(dpkg --print-architecture)
key=$(printf '%s\n' "$suite" "$arch" "${packages[@]}" | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zemrak-debian13
tarball=$cache/$suite-$arch-$key.tar.zst
root=$work/root
started=$SECONDS
phase() { echo "== $* ($((SECONDS - started)) s)"; }

# Runs a command in a root, in a mount namespace of its own: /proc, /dev
# and /sys go when it ends, however it ends.
in_root() {
  local where=$1
  shift
  unshare --mount --propagation private sh -c '
    root=$1; shift
    mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" && mount --rbind /sys "$root/sys" || exit 1
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      QT_QPA_PLATFORM=offscreen DEBIAN_FRONTEND=noninteractive ${http_proxy:+http_proxy=$http_proxy} "$@"' \
    sh "$where" "$@"
}

# apt's proxy, if this machine's apt has one, serves debootstrap too.
eval "$(apt-config shell http_proxy Acquire::http::Proxy 2>/dev/null || true)"
[ -z "${http_proxy:-}" ] || export http_proxy

mkdir -p "$cache" "$work"
rm -rf --one-file-system "$root"
exec 9>"$cache/lock"
flock 9
if [ ! -f "$tarball" ]; then
  wget -q -O /dev/null --timeout=30 "$mirror/dists/$suite/InRelease" || skip "$mirror cannot be reached"
  phase "making the $suite root with debootstrap"
  new=$work/new-root
  rm -rf --one-file-system "$new"
  debootstrap --variant=minbase "$suite" "$new" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; echo "debootstrap failed (the whole log: $work/debootstrap.log)"; exit 1; }
  in_root "$new" apt-get update -q
  in_root "$new" apt-get install -y -q --no-install-recommends "${packages[@]}" >"$work/apt.log" 2>&1 ||
    { tail -20 "$work/apt.log"; echo "apt-get install failed (the whole log: $work/apt.log)"; exit 1; }
  in_root "$new" apt-get clean
  phase "keeping it in $tarball"
  tar -C "$new" --numeric-owner -cf - . | zstd -q -T0 -3 -o "$tarball.part"
  mv "$tarball.part" "$tarball"
  mv "$new" "$root"
else
  phase "unpacking the $suite root kept in $tarball"
  mkdir "$root"
  zstd -q -d -c "$tarball" | tar -C "$root" --numeric-owner -xf -
fi
flock -u 9
[ "${ZEMRAK_KEEP_ROOT:-0}" = 1 ] || trap 'rm -rf --one-file-system "$root"' EXIT

phase "copying the tree in"
mkdir "$root/src"
if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
  # What git tracks, and new files it does not ignore: the tree as it is now.
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    tar -C "$src" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$root/src" -xf -
else
  tar -C "$src" --exclude=./build --exclude='./build-*' --exclude=./dist -cf - . | tar -C "$root/src" -xf -
fi

phase "configuring and building with $jobs jobs"
in_root "$root" cmake -S /src -B /build -G Ninja "$@"
in_root "$root" nice cmake --build /build -j "$jobs"

phase "running the host tests (all but $exclude)"
status=0
in_root "$root" sh -c 'cd /build && exec ctest -j "$1" --output-on-failure -E "$2"' sh "$jobs" "$exclude" || status=$?
phase "done"
exit "$status"
