#pragma once

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

// Quantises each block from libjpeg-turbo's forward DCT output, in place of
// libjpeg's own quantiser: the output is eight times each coefficient, three
// bits more than the whole numbers libjpeg's quantiser leaves with steps of
// 1, which matter where the steps are small (a quality of 2 has steps of 4).
//
// libjpeg has no interface for this. Its DCT manager keeps the quantiser it
// calls after each block's DCT next to its public part; that pointer is
// replaced by one of ours. What is found there is checked before it is
// trusted: the manager's pointers must point where libjpeg-turbo's do, and
// the first blocks' DCT output must round to exactly what libjpeg's own
// quantiser, still called then, made of it. Until then, and for good if a
// check fails, libjpeg's quantiser alone runs, and its whole numbers are
// what there is.
class DctOutput {
public:
    // Quantises one block: output in natural order.
    using Quantise = void (*)(void *context, const int16_t *output, JCOEF *block);

    // After jpeg_start_compress, whose quantiser must have steps of 1, and
    // before anything else takes its DCT manager's methods.
    void install(j_compress_ptr info, Quantise quantise, void *context);

    // Before each of libjpeg's forward_DCT calls: whether that call's blocks
    // will come out quantised by quantise, or as libjpeg's own with steps of 1.
    bool beginCall();

private:
    using Original = void (*)(JCOEF *block, void *divisors, void *workspace);
    static void quantiseBlock(JCOEF *block, void *divisors, void *workspace);
    void check(const JCOEF *block, const int16_t *output);

    Original m_original = nullptr;
    Quantise m_quantise = nullptr;
    void *m_context = nullptr;
    bool m_broken = false;    // what was found is not what we take it for
    int m_checked = 0;        // blocks beyond a DC whose rounding matched
    bool m_trusted = false;   // for the call in hand
};
