#pragma once

// The level of an AC coefficient, from libjpeg-turbo's forward DCT output
// (eight times the coefficient, a whole number) and the inverse of eight
// times its step. A coefficient needs 5/8 of a step to become 1, not half of
// one, as in libavcodec's quantiser: a camera's noise is mostly coefficients
// of less than a step, which would otherwise cost bits and add as much error
// as they take away.
//
// One exactly at a level's edge takes the lower level. The output comes in
// eighths and the edges lie on whole eighths too, so a camera's noise meets
// them exactly, often: rounding those up made a q 2 file of camera-like
// frames 8 % larger for 0.06 dB of PSNR-Y (bench/run), and libavcodec, whose
// reciprocals of the steps are truncated, sends most of them down as well.
// 1/4096 of a step is less than the space between two outputs at the largest
// step (1/2040) and far more than float's error.
inline int deadZoneLevel(int outputMagnitude, float inverseOfEightSteps)
{
    return int(float(outputMagnitude) * inverseOfEightSteps + (0.375f - 1.0f / 4096));
}
