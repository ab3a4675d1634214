#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks what a desktop finds
# there: the menu entry, the AppStream data, the icon in every size, the
# manual page, and the program, which starts and ends cleanly.
#   installed-files.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in desktop-file-validate appstreamcli xmllint man readelf; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps installs it): skipped"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >/dev/null
usr=$scratch/root/usr
id=org.example.Zemrak

echo "== installed files"
expected=(
    bin/zemrak
    share/applications/$id.desktop
    share/metainfo/$id.metainfo.xml
    share/icons/hicolor/scalable/apps/$id.svg
    share/man/man1/zemrak.1
)
for size in 16 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do
    [ -f "$usr/$file" ] || fail "$file is not installed"
done
[ -x "$usr/bin/zemrak" ] || fail "bin/zemrak is not executable"
(cd "$usr" && find . -type f | sed 's|^\./||' | sort)

echo "== menu entry"
desktop-file-validate "$usr/share/applications/$id.desktop" || fail "desktop-file-validate"

echo "== AppStream data"
appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
# The data, the entry and the icon together, as a software centre reads them.
appstreamcli validate-tree --no-net "$scratch/root" || fail "appstreamcli validate-tree"

echo "== icon"
xmllint --noout "$usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "the SVG is not well formed"
for size in 16 32 48 64 128 256; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    [ -f "$png" ] || continue
    # A PNG's width and height are the two big-endian words after "IHDR".
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
        awk '{ print ($1*16777216 + $2*65536 + $3*256 + $4), ($5*16777216 + $6*65536 + $7*256 + $8) }')
    [ "$width x $height" = "$size x $size" ] || fail "the ${size} px icon is $width x $height"
done

echo "== manual page"
page=$usr/share/man/man1/zemrak.1
warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man failed"
[ -z "$warnings" ] || fail "man warns: $warnings"
text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" 2>/dev/null | tr -s ' \n' '  ')
for word in ZEMRAK_DRIVER ZEMRAK.INI zemrak/capture.ini capture.avi "group video"; do
    grep -qF "$word" <<<"$text" || fail "the manual page does not mention $word"
done

echo "== debug information"
# It stays beside the built files, linked by name, and out of the installed
# ones, whose pages a cold start reads.
for file in bin/zemrak $(cd "$usr" && find lib* -name '*.so' 2>/dev/null); do
    name=$(basename "$file")
    readelf -S "$usr/$file" | grep -q '\.debug_info' && fail "$file carries its debug information"
    link=$(readelf --string-dump=.gnu_debuglink "$usr/$file" 2>/dev/null | sed -n 's/^ *\[ *0\] *//p')
    [ "$link" = "$name.debug" ] || fail "$file links to '$link' for its debug information, not $name.debug"
    readelf -S "$build/$name.debug" 2>/dev/null | grep -q '\.debug_info' ||
        fail "$build/$name.debug holds no debug information"
done

echo "== the installed program"
# It takes no options, so nothing on its command line can end it: it is
# asked to end as a session ends it, with SIGTERM, which closes its window
# through the close sequence. The settings file that sequence writes shows
# that the window was made and closed the ordinary way.
home=$scratch/home
mkdir -p "$home/.config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$scratch/runtime" \
    QT_QPA_PLATFORM=offscreen ZEMRAK_DRIVER=test-pattern \
    "$usr/bin/zemrak" >"$scratch/stdout" 2>"$scratch/stderr" </dev/null &
pid=$!
# The handler goes in once the window is made; SigCgt lists the caught signals.
handles_term() {
    local caught
    caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null) || return 1
    [ -n "$caught" ] && (( 0x$caught & (1 << (15 - 1)) ))
}
for _ in $(seq 300); do
    handles_term && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
handles_term || fail "the program did not come up to its window within 30 s"
sleep 1 # the window shows and the test pattern runs
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "the program did not end within 20 s of SIGTERM"
fi
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
grep -v 'This plugin does not support propagateSizeHints()' "$scratch/stderr" >"$scratch/unexpected" || true
if [ -s "$scratch/unexpected" ]; then
    fail "the program wrote to stderr:"
    cat "$scratch/unexpected"
fi
settings=$home/.config/ZEMRAK.INI
if [ -f "$settings" ]; then
    cat "$settings"
    grep -q '^WIDTH=347' "$settings" && grep -q '^HEIGHT=445' "$settings" ||
        fail "the settings file does not hold the window's size"
else
    fail "the close sequence wrote no settings file"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "every installed file checks out"
