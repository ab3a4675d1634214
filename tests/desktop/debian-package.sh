#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree, as `make deb`
# does, and holds it to lintian: any error or warning fails. Checks too
# that the package holds the program and its desktop files, that its
# dependencies come from the libraries it links, and that the source tree
# stayed as it was.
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
# build folder) and packages beside it.
tree_state() {
    if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$source_dir" status --porcelain --ignored
    fi
    ls -a "$source_dir" "$source_dir/debian"
    ls -d "$source_dir"/../zemrak_* "$source_dir"/../zemrak-dbgsym_* 2>/dev/null || true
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

echo "== lintian --pedantic"
status=0
lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
    status=$?
grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (status $status)"

echo "== contents"
dpkg-deb --field "$deb" Package Version Depends Recommends
contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
for file in ./usr/bin/zemrak ./usr/share/applications/org.example.Zemrak.desktop \
    ./usr/share/metainfo/org.example.Zemrak.metainfo.xml ./usr/share/man/man1/zemrak.1.gz \
    ./usr/share/icons/hicolor/scalable/apps/org.example.Zemrak.svg \
    ./usr/share/icons/hicolor/48x48/apps/org.example.Zemrak.png; do
    grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
depends=$(dpkg-deb --field "$deb" Depends)
for library in libqt6widgets6 libavcodec59 libjpeg62-turbo libcamera0; do
    grep -q "$library" <<<"$depends" || fail "Depends does not name $library: $depends"
done
[ "$(dpkg-deb --field "$deb" Recommends)" = qt6-wayland ] || fail "qt6-wayland is not recommended"

after=$(tree_state)
[ "$before" = "$after" ] || { fail "the package build changed the source tree:"; diff <(echo "$before") <(echo "$after") || true; }

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the package builds and lintian accepts it"
