#pragma once

#include <array>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

// What each AC symbol of one Huffman table costs, weighed against the
// error it saves: lambda times the bits of its code (the run of zeros
// before a coefficient and the coefficient's size, the end of a block, a
// run of sixteen zeros). A symbol the table has no code for costs a little
// more than its longest code, as it would in a table fitted to a picture
// that has it.
struct AcRates {
    std::array<float, 256> rate{};
    // The cost of a coefficient of each size after each run of zeros, with
    // the runs of sixteen it takes first and the coefficient's own bits.
    std::array<std::array<float, 64>, 11> afterRun{};
    float bit = 0;      // lambda: what a bit of a coefficient's own costs
    float hopeless = 0; // see chooseAcLevels

    // From a table's codes, as libjpeg's entropy coder gives them.
    void take(const JHUFF_TBL &table, float lambda);
};

// Chooses the levels of one block's AC coefficients that cost least in
// squared error plus the rate of their codes: for each coefficient the
// nearest level, the one below it where that is smaller in size, or zero,
// where a zero may lengthen a run or end the block early. A trellis over
// the coefficients that may be nonzero (half a step or more), which in most
// blocks are few; the ways through it that can no longer be the cheapest
// are dropped as it goes.
//
// output: libjpeg's forward DCT output, eight times each coefficient, in
// natural (row by row) order; inverse: per coefficient, the inverse of
// eight times its step; weight: its step squared, so that errors count
// alike in the picture whatever the step. The DC is left as it is.
void chooseAcLevels(const std::int16_t *output, const float *inverse, const float *weight, const AcRates &rates,
                    JCOEF *block);
