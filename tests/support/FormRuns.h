#pragma once

#include <QString>

class TForm1;

// Sets the four interval fields to a number of milliseconds.
void setIntervalMs(TForm1 &form, int milliseconds);

// A single-frame run of so many frames: the fields at 0, Start, Snap, Stop.
void snapRun(TForm1 &form, int frames);

// Chooses the encoder by its name in the compression dialog.
void useCodec(TForm1 &form, const QString &name);
