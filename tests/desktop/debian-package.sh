#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree, as `make deb`
# does, and holds them to lintian: any error or warning fails. Checks too
# that zemrak holds the program and its desktop files, zemrak-lapse with its
# manual page and systemd units (and that its Depends pull in no X server or
# Wayland compositor, for a machine with no screen), that zemrak-libav and
# zemrak-libcamera hold the modules, that each package's dependencies come
# from the libraries it links (libavcodec and libcamera only those of the
# modules), and that the source tree stayed as it was.
#   debian-package.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
for tool in dpkg-buildpackage dpkg-checkbuilddeps dh lintian; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (dpkg-dev, debhelper, lintian; scripts/install-deps installs them): skipped"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# lintian leaves files of its own behind in the temporary folder: that is
# this scratch folder, for everything run from here.
mkdir "$scratch/tmp"
export TMPDIR=$scratch/tmp
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What a package build could leave: files in the tree (debian/ leftovers, a
# build folder) and packages beside it, named NAME_VERSION_... (not, say, a
# test's zemrak_tests-XXXXXX folder when the tree sits in /tmp).
tree_state() {
    if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$source_dir" status --porcelain --ignored
    fi
    ls -a "$source_dir" "$source_dir/debian"
    ls -d "$source_dir"/../zemrak_*_* "$source_dir"/../zemrak-*_*_* 2>/dev/null || true
}
before=$(tree_state)

echo "== dpkg-buildpackage"
if ! "$source_dir/scripts/build-deb" "$scratch/out" >"$scratch/build.log" 2>&1; then
    tail -n 60 "$scratch/build.log"
    echo "FAIL: the package did not build"
    exit 1
fi
grep -E '^dpkg-deb: building package' "$scratch/build.log"
deb=$(ls "$scratch"/out/zemrak_*_*.deb)
libav_deb=$(ls "$scratch"/out/zemrak-libav_*_*.deb)
libcamera_deb=$(ls "$scratch"/out/zemrak-libcamera_*_*.deb)

echo "== lintian --pedantic"
status=0
lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning "$deb" "$libav_deb" "$libcamera_deb" >"$scratch/lintian.log" 2>&1 ||
    status=$?
grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (status $status)"

echo "== contents"
for package in "$deb" "$libav_deb" "$libcamera_deb"; do
    dpkg-deb --field "$package" Package Version Depends Recommends Suggests
    echo
done
contents() { dpkg-deb --contents "$1" | awk '{ print $NF }'; }
contents=$(contents "$deb")
for file in ./usr/bin/zemrak ./usr/share/applications/org.example.Zemrak.desktop \
    ./usr/share/metainfo/org.example.Zemrak.metainfo.xml ./usr/share/man/man1/zemrak.1.gz \
    ./usr/share/icons/hicolor/scalable/apps/org.example.Zemrak.svg \
    ./usr/share/icons/hicolor/48x48/apps/org.example.Zemrak.png; do
    grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
for file in ./usr/bin/zemrak-lapse ./usr/share/man/man1/zemrak-lapse.1.gz ./usr/lib/systemd/user/zemrak-lapse.service; do
    grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
grep -qE '^\./(usr/)?lib/systemd/system/zemrak-lapse@\.service$' <<<"$contents" ||
    fail "the package lacks the system unit zemrak-lapse@.service"
! grep -q '\.so$' <<<"$contents" || fail "zemrak holds a module: $(grep '\.so$' <<<"$contents")"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for module in zemrak-libav-encoders.so zemrak-mp4.so; do
  grep -qxF "./usr/lib/$multiarch/zemrak/$module" <<<"$(contents "$libav_deb")" ||
      fail "zemrak-libav lacks $module"
done
grep -qxF "./usr/lib/$multiarch/zemrak/zemrak-libcamera.so" <<<"$(contents "$libcamera_deb")" ||
    fail "zemrak-libcamera lacks zemrak-libcamera.so"

# depends_on DEB LIBRARY: the package's Depends names the library.
depends_on() { grep -qE "(^|, )$2" <<<"$(dpkg-deb --field "$1" Depends)"; }
for library in libqt6widgets6 libjpeg62-turbo libswscale libavutil; do
    depends_on "$deb" "$library" || fail "zemrak's Depends does not name $library"
done
for library in libavcodec libcamera; do
    ! depends_on "$deb" "$library" || fail "zemrak depends on $library, which only a module uses"
done
version=$(dpkg-deb --field "$deb" Version)
# The version names the release the packages are built for (1.3+deb12).
[ "$version" = "$("$source_dir/scripts/deb-version" | head -n 1)" ] ||
    fail "the packages' version $version is not scripts/deb-version's $("$source_dir/scripts/deb-version" | head -n 1)"
for module in "$libav_deb" "$libcamera_deb"; do
    depends_on "$module" "zemrak \\(= $(sed 's/[.+]/\\&/g' <<<"$version")\\)" ||
        fail "$(basename "$module") does not depend on zemrak (= $version)"
done
depends_on "$libav_deb" libavcodec || fail "zemrak-libav does not depend on libavcodec"
depends_on "$libcamera_deb" libcamera || fail "zemrak-libcamera does not depend on libcamera"
[ "$(dpkg-deb --field "$deb" Recommends)" = "qt6-wayland, zemrak-libav, rclone" ] || fail "qt6-wayland, zemrak-libav and rclone (for copies off the machine) are not recommended"
[ "$(dpkg-deb --field "$deb" Suggests)" = zemrak-libcamera ] || fail "zemrak-libcamera is not suggested"

# The program itself links neither, not even through a library of its own;
# nor libavutil and libswscale, which it opens when the first picture is made
# and when a picture first needs converting.
dpkg-deb --extract "$deb" "$scratch/zemrak"
needed=$(readelf --dynamic "$scratch/zemrak/usr/bin/zemrak" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "the program needs: $(tr '\n' ' ' <<<"$needed")"
! grep -qE '^lib(avcodec|avformat|avutil|camera|swscale)' <<<"$needed" ||
    fail "the program links $(grep -E '^lib(avcodec|avformat|avutil|camera|swscale)' <<<"$needed")"

# zemrak-lapse runs where no display server is installed: it links no
# widgets, and nothing its package depends on, however deep, is a display
# server (as apt-cache sees this machine's archive).
needed=$(readelf --dynamic "$scratch/zemrak/usr/bin/zemrak-lapse" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
! grep -q '^libQt6Widgets' <<<"$needed" || fail "zemrak-lapse links QtWidgets"
depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/[(|].*//; s/ //g' | grep -v '^$')
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
              --no-enhances $depends 2>/dev/null | grep -v '^ ' | sort -u)
[ -n "$closure" ] || fail "apt-cache knows none of zemrak's dependencies"
servers=$(grep -E '^(xserver-|xwayland|xvfb|weston|mutter|kwin|sway|labwc)' <<<"$closure" || true)
[ -z "$servers" ] || fail "zemrak's Depends pull in a display server: $(tr '\n' ' ' <<<"$servers")"

after=$(tree_state)
[ "$before" = "$after" ] || { fail "the package build changed the source tree:"; diff <(echo "$before") <(echo "$after") || true; }

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the package builds and lintian accepts it"
