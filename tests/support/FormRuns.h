#pragma once

#include <QString>

class TForm1;

// Sets the four interval fields to a number of milliseconds.
void setIntervalMs(TForm1 &form, int milliseconds);

// A single-frame run of so many frames: the fields at 0, Start, Snap, Stop.
void snapRun(TForm1 &form, int frames);

// Chooses the encoder by its name in the compression dialog.
void useCodec(TForm1 &form, const QString &name);

// A run of a dozen single-frame requests at every phase of the camera's
// frames: each frame stored must be newer than its request less one frame
// period of the camera's current rate, and not from after it.
void expectFreshFramesAtEachRequest(TForm1 &form);
