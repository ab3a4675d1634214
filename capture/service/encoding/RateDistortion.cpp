#include "capture/service/encoding/RateDistortion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <jpegint.h> // jpeg_natural_order

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    for (int size = 1; size <= 10; ++size)
        for (int run = 0; run < 64; ++run)
            afterRun[size_t(size)][size_t(run)] =
                float(run >> 4) * rate[0xF0] + rate[size_t(((run & 15) << 4) | size)] + lambda * float(size);
    // Two ways to a coefficient, counted up to it, whose costs differ by
    // more than any two codes after it can: the dearer never catches up.
    // (The older way's longer run of zeros needs as many runs of sixteen or more.)
    hopeless = lambda * float(std::min(longest + 2, 18) - shortest);
}

namespace {

// The zigzag position of each natural one.
const auto zigzagOfNatural = [] {
    std::array<std::uint8_t, 64> zigzag{};
    for (int k = 0; k < 64; ++k)
        zigzag[size_t(jpeg_natural_order[k])] = std::uint8_t(k);
    return zigzag;
}();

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
    // The coefficients of half a step or more, those that may be nonzero,
    // as bits in natural order, then in zigzag order, the order the block
    // is coded in: k = 1 .. 63 from here.
    std::uint64_t natural = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f);
    for (int i = 0; i < 64; i += 4)
        natural |= std::uint64_t(_mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(steps + i), half))) << i;
#else
    for (int i = 0; i < 64; ++i)
        natural |= std::uint64_t(steps[i] >= 0.5f) << i;
#endif
    natural &= ~std::uint64_t(1); // not the DC
    for (int i = 1; i < 64; ++i)
        block[i] = 0;
    if (!natural)
        return;
    std::uint64_t large = 0;
    for (std::uint64_t rest = natural; rest; rest &= rest - 1)
        large |= std::uint64_t(1) << zigzagOfNatural[std::countr_zero(rest)];
    int candidates[64];
    int count = 0;
    for (std::uint64_t rest = large; rest; rest &= rest - 1)
        candidates[count++] = std::countr_zero(rest);
    // zeroSum[k]: the error of coding coefficients 1 .. k as zeros, up to
    // the last candidate; total, that of all of them, summed four ways at
    // once so that the additions need not wait on each other.
    float zeroSum[64];
    zeroSum[0] = 0;
    const int lastCandidate = candidates[count - 1];
    for (int k = 1; k <= lastCandidate; ++k)
        zeroSum[k] = zeroSum[k - 1] + squares[jpeg_natural_order[k]];
    float sums[4] = {0, squares[1], squares[2], squares[3]};
    for (int i = 4; i < 64; i += 4)
        for (int j = 0; j < 4; ++j)
            sums[j] += squares[i + j];
    const float total = (sums[0] + sums[1]) + (sums[2] + sums[3]);

    const float eob = rates.rate[0x00];
    const float hopeless = rates.hopeless;
    // For each candidate i: the least cost of everything up to it with it
    // the last nonzero coefficient, less zeroSum at it (so that ways ending
    // at different places compare), its level, and the candidate before
    // it (-1: none). The ways still worth extending, the start first.
    float reach[64];
    int level[64], from[64];
    // The living ways: each one's candidate, its place and its reach.
    int alive[64], aliveAt[64];
    float aliveReach[64];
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
            const float own = e * e * w + zeroSum[k - 1];
            const float *after = rates.afterRun[size_t(size)].data();
            // From the start, then from each living way.
            float cheapest = startReach + after[k - 1];
            int way = -1;
            for (int a = 0; a < living; ++a) {
                const float cost = aliveReach[a] + after[k - 1 - aliveAt[a]];
                if (cost < cheapest) {
                    cheapest = cost;
                    way = alive[a];
                }
            }
            if (cheapest + own < bestCost) {
                bestCost = cheapest + own;
                bestLevel = l;
                bestFrom = way;
            }
        }
        reach[i] = bestCost - zeroSum[k];
        level[i] = bestLevel;
        from[i] = bestFrom;
        // Ways that can no longer win are let go.
        // Ways that can no longer win are let go: one that costs hopeless
        // more than a way after it (whose run to any later coefficient is
        // shorter, with no more runs of sixteen).
        alive[living] = i;
        aliveAt[living] = k;
        aliveReach[living++] = reach[i];
        float newer = reach[i];
        bool dropped = false;
        for (int a = living - 2; a >= 0; --a) {
            if (aliveReach[a] >= newer + hopeless) {
                alive[a] = -1;
                dropped = true;
            }
            newer = std::min(newer, aliveReach[a]);
        }
        if (dropped) {
            int kept = 0;
            for (int a = 0; a < living; ++a)
                if (alive[a] >= 0) {
                    alive[kept] = alive[a];
                    aliveAt[kept] = aliveAt[a];
                    aliveReach[kept++] = aliveReach[a];
                }
            living = kept;
        }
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
