#include "capture/service/encoding/RateDistortion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <jpegint.h> // jpeg_natural_order

void AcRates::take(const JHUFF_TBL &table, float lambda)
{
    std::array<int, 256> bits{};
    int shortest = 16, longest = 0;
    int symbol = 0;
    for (int length = 1; length <= 16; ++length)
        for (int i = 0; i < table.bits[length]; ++i, ++symbol) {
            bits[table.huffval[symbol]] = length;
            shortest = std::min(shortest, length);
            longest = length;
        }
    for (int &b : bits)
        if (b == 0)
            b = std::min(longest + 2, 18);
    bit = lambda;
    for (size_t i = 0; i < bits.size(); ++i)
        rate[i] = lambda * float(bits[i]);
    // Two ways to a coefficient, counted up to it, whose costs differ by
    // more than any two codes after it can: the dearer never catches up.
    // (The older way's longer run of zeros needs as many runs of sixteen or more.)
    hopeless = lambda * float(std::min(longest + 2, 18) - shortest);
}

namespace {

} // namespace

void chooseAcLevels(const std::int16_t *output, const float *inverse, const float *weight, const AcRates &rates,
                    JCOEF *block)
{
    // Each coefficient in steps, and its error as a zero.
    float steps[64], squares[64];
    for (int i = 0; i < 64; ++i) {
        const int c = output[i];
        steps[i] = float(c < 0 ? -c : c) * inverse[i];
        squares[i] = steps[i] * steps[i] * weight[i];
    }
    // In zigzag order from here, k = 1 .. 63: the candidates, those that
    // may be nonzero (half a step or more), as bits.
    std::uint64_t large = 0;
    for (int k = 1; k < 64; ++k)
        large |= std::uint64_t(steps[jpeg_natural_order[k]] >= 0.5f) << k;
    for (int i = 1; i < 64; ++i)
        block[i] = 0;
    if (!large)
        return;
    int candidates[64];
    int count = 0;
    for (std::uint64_t rest = large; rest; rest &= rest - 1)
        candidates[count++] = std::countr_zero(rest);
    // zeroSum[k]: the error of coding coefficients 1 .. k as zeros, up to
    // the last candidate; total, that of all of them.
    float zeroSum[64];
    zeroSum[0] = 0;
    const int lastCandidate = candidates[count - 1];
    float total = 0;
    for (int k = 1; k <= lastCandidate; ++k)
        zeroSum[k] = zeroSum[k - 1] + squares[jpeg_natural_order[k]];
    total = zeroSum[lastCandidate];
    for (int k = lastCandidate + 1; k < 64; ++k)
        total += squares[jpeg_natural_order[k]];

    const float eob = rates.rate[0x00];
    const float zrl = rates.rate[0xF0];
    const float *rate = rates.rate.data();
    const float hopeless = rates.hopeless;
    // For each candidate i: the least cost of everything up to it with it
    // the last nonzero coefficient, less zeroSum at it (so that ways ending
    // at different places compare), its level, and the candidate before
    // it (-1: none). The ways still worth extending, the start first.
    float reach[64];
    int level[64], from[64];
    int alive[65];
    int living = 0;
    const float startReach = 0; // nothing coded, no zeros counted
    for (int i = 0; i < count; ++i) {
        const int k = candidates[i];
        const int natural = jpeg_natural_order[k];
        const float v = steps[natural];
        const float w = weight[natural];
        const int nearest = int(v + 0.5f);
        // A level below the nearest costs more error for the same bits,
        // unless it is smaller in size: one below a power of two.
        const int levels[2] = {nearest, (nearest >= 2 && (nearest & (nearest - 1)) == 0) ? nearest - 1 : 0};
        float bestCost = INFINITY;
        int bestLevel = nearest, bestFrom = -1;
        for (const int l : levels) {
            if (l == 0)
                continue;
            const float e = v - float(l);
            const int size = std::bit_width(unsigned(l));
            const float own = e * e * w + rates.bit * float(size) + zeroSum[k - 1];
            // From the start, then from each living way.
            {
                const int run = k - 1;
                const float cost = startReach + float(run >> 4) * zrl + rate[((run & 15) << 4) | size] + own;
                if (cost < bestCost) {
                    bestCost = cost;
                    bestLevel = l;
                    bestFrom = -1;
                }
            }
            for (int a = 0; a < living; ++a) {
                const int j = alive[a];
                const int run = k - candidates[j] - 1;
                const float cost = reach[j] + float(run >> 4) * zrl + rate[((run & 15) << 4) | size] + own;
                if (cost < bestCost) {
                    bestCost = cost;
                    bestLevel = l;
                    bestFrom = j;
                }
            }
        }
        reach[i] = bestCost - zeroSum[k];
        level[i] = bestLevel;
        from[i] = bestFrom;
        // Ways that can no longer win are let go.
        int kept = 0;
        for (int a = 0; a < living; ++a)
            if (reach[alive[a]] < reach[i] + hopeless)
                alive[kept++] = alive[a];
        living = kept;
        alive[living++] = i;
    }
    // The block ends after its last nonzero coefficient, or has none.
    float bestCost = total + eob;
    int last = -1;
    for (int i = 0; i < count; ++i) {
        const int k = candidates[i];
        const float cost = reach[i] + total + (k < 63 ? eob : 0.0f);
        if (cost < bestCost) {
            bestCost = cost;
            last = i;
        }
    }
    for (int i = last; i >= 0; i = from[i]) {
        const int natural = jpeg_natural_order[candidates[i]];
        block[natural] = JCOEF(output[natural] < 0 ? -level[i] : level[i]);
    }
}
