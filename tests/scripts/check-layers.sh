#!/usr/bin/env bash
# scripts/check-layers against a copy of the tree: it passes the tree as it
# stands, and fails on each kind of include it is there to catch, planted one
# at a time: up a layer or across to a sibling, quoted, in angle brackets,
# relative to the file, beside it; a widget header where a program with no
# display links; FFmpeg where it does not belong; a folder in no layer. A few
# plantings that are allowed must still pass.
#   check-layers.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir "$tree"
for part in base settings capture ui lapse outside scripts main.cpp; do
    [ ! -e "$source_dir/$part" ] || cp -r "$source_dir/$part" "$tree"/
done
check=$tree/scripts/check-layers

if ! "$check" "$tree" 2>"$scratch/out"; then
    echo "FAIL: the tree as it stands does not pass:"
    cat "$scratch/out"
    exit 1
fi

failures=0
# FILE WANT INCLUDE: INCLUDE added to FILE (made if it is not there) must
# make check-layers fail, naming FILE, or pass.
while read -r file want include; do
    [ -n "$file" ] || continue
    [ -e "$tree/$file" ] && cp "$tree/$file" "$scratch/kept"
    rm -f "$scratch/kept.none"
    [ -e "$tree/$file" ] || touch "$scratch/kept.none"
    mkdir -p "$(dirname "$tree/$file")"
    printf '%s\n' "$include" >>"$tree/$file"
    if "$check" "$tree" 2>"$scratch/out"; then got=passes; else got=fails; fi
    if [ "$got" != "$want" ]; then
        echo "FAIL: $file with '$include': check-layers $got"
        cat "$scratch/out"
        failures=$((failures + 1))
    elif [ "$got" = fails ] && ! grep -qF "${file%/*}" "$scratch/out"; then
        echo "FAIL: $file with '$include': the message does not name it:"
        cat "$scratch/out"
        failures=$((failures + 1))
    fi
    if [ -e "$scratch/kept.none" ]; then
        rm -f "$tree/$file"
        rmdir -p "$(dirname "$tree/$file")" 2>/dev/null || true
    else
        cp "$scratch/kept" "$tree/$file"
    fi
done <<'EOF'
base/ErrnoText.cpp                          fails  #include "settings/ProfileText.h"
base/ErrnoText.cpp                          fails  #include "tests/support/Helpers.h"
settings/ProfileText.cpp                    fails  #include "capture/service/CaptureSession.h"
capture/service/avi/AviWriter.cpp           fails  #include <capture/service/CaptureSession.h>
capture/service/avi/AviWriter.cpp           fails  #include "../CaptureSession.h"
capture/service/avi/AviWriter.cpp           fails  #include "../picture/Frame.h"
capture/service/avi/AviWriter.cpp           fails  #include <libavcodec/avcodec.h>
capture/service/avi/AviWriter.cpp           passes #include "DurableFile.h"
capture/service/picture/Frame.cpp           fails  #include "capture/service/drivers/FrameSlot.h"
capture/service/picture/TimeStamp.cpp       fails  #include <QApplication>
capture/service/drivers/FrameSlot.cpp       fails  #include "V4l2Driver.h"
capture/service/drivers/StartSettling.cpp   fails  #include "capture/service/CaptureSession.h"
capture/service/mp4/Mp4Writer.cpp           fails  #include "capture/service/CaptureFileKind.h"
capture/service/drivers/libcamera/LibcameraDriver.cpp fails #include "capture/service/CaptureSession.h"
capture/service/CaptureSession.cpp          fails  #include "capture/window/CaptureWindowWidget.h"
capture/service/CaptureSession.cpp          fails  #include "capture/vfw.h"
capture/service/CaptureSession.cpp          fails  #include "../../ui/Unit1.h"
capture/service/CaptureSession.cpp          fails  #include <QWidget>
capture/service/CaptureSession.cpp          passes #include <QImage>
capture/service/schedule/Schedule.cpp       fails  #include "../../capture/window/Modal.h"
capture/service/run/RunEvent.cpp            fails  #include "ui/Unit1.h"
capture/service/ErrorReporter.cpp           fails  #include <QMessageBox>
settings/SettingsFile.cpp                   fails  #  include <QtWidgets/QDialog>
capture/window/ServiceNotice.cpp            fails  #include "ui/Unit1.h"
capture/window/ServiceNotice.cpp            fails  #include "capture/vfw.h"
capture/vfw.cpp                             fails  #include "ui/Unit1.h"
ui/Unit3.cpp                                fails  #include "lapse/Planted.h"
main.cpp                                    fails  #include "lapse/Planted.h"
outside/planted/Planted.cpp                 fails  #include "capture/window/ServiceNotice.h"
outside/planted/Planted.cpp                 fails  #include "ui/Unit1.h"
outside/planted/Planted.cpp                 fails  #include <QWidget>
outside/planted/Planted.cpp                 passes #include "capture/service/CaptureSession.h"
lapse/Planted.cpp                           fails  #include "ui/Unit1.h"
lapse/Planted.cpp                           fails  #include "capture/vfw.h"
lapse/Planted.cpp                           fails  #include <QApplication>
lapse/Planted.cpp                           passes #include "outside/planted/Planted.h"
planted/Planted.cpp                         fails  #include "base/ErrnoText.h"
EOF
[ "$failures" -eq 0 ] || exit 1
echo "check-layers: every planted include caught"
