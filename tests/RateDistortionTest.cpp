// The trellis that chooses a block's AC levels against every choice there
// is: on blocks with few coefficients that may be nonzero, trying each of
// zero, the nearest level and the one below it at each, none costs less
// than what it chose, in squared error plus the bits of the block's codes
// counted as a JPEG codes them.

#include "capture/service/encoding/RateDistortion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <jpegint.h> // jpeg_natural_order
#include <vector>

namespace {

// A Huffman table with codes of the lengths given, for the symbols given.
JHUFF_TBL table(const std::vector<std::pair<int, int>> &symbolLengths)
{
    JHUFF_TBL t{};
    int at = 0;
    for (int length = 1; length <= 16; ++length)
        for (const auto &[symbol, l] : symbolLengths)
            if (l == length) {
                ++t.bits[length];
                t.huffval[at++] = UINT8(symbol);
            }
    return t;
}

struct Block {
    std::array<std::int16_t, 64> output{}; // eight times each coefficient, natural order
    std::array<float, 64> inverse{};       // of eight times each step
    std::array<float, 64> weight{};        // each step squared
};

// Error plus bits of a block's levels (natural order) as the file codes them.
double cost(const Block &b, const std::array<JCOEF, 64> &levels, const AcRates &rates)
{
    double total = 0;
    int run = 0;
    int last = 0;
    for (int k = 1; k < 64; ++k)
        if (levels[size_t(jpeg_natural_order[k])] != 0)
            last = k;
    for (int k = 1; k < 64; ++k) {
        const int n = jpeg_natural_order[k];
        const double inSteps = std::abs(b.output[size_t(n)]) * double(b.inverse[size_t(n)]);
        const int level = levels[size_t(n)];
        if (level != 0 && (level < 0) != (b.output[size_t(n)] < 0))
            return INFINITY; // a level against the coefficient's sign is never chosen
        total += (inSteps - std::abs(level)) * (inSteps - std::abs(level)) * double(b.weight[size_t(n)]);
        if (k > last)
            continue;
        if (level == 0) {
            ++run;
            continue;
        }
        const int size = std::bit_width(unsigned(std::abs(level)));
        total += double(rates.rate[0xF0]) * (run >> 4) + double(rates.rate[size_t(((run & 15) << 4) | size)]) +
                 double(rates.bit) * size;
        run = 0;
    }
    if (last < 63)
        total += double(rates.rate[0x00]);
    return total;
}

} // namespace

TEST(RateDistortion, TheTrellisFindsTheCheapestLevelsOfEveryBlockTried)
{
    // Short codes for short runs of small sizes, as a picture's tables
    // have; some symbols without a code at all.
    std::vector<std::pair<int, int>> lengths{{0x00, 2}, {0x01, 2}, {0x02, 3}, {0x11, 4}, {0x03, 4}, {0x21, 5},
                                             {0x12, 6}, {0x04, 7}, {0x31, 7}, {0x05, 9}, {0xF0, 10}, {0x41, 10}};
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size)
            if (std::none_of(lengths.begin(), lengths.end(), [&](auto p) { return p.first == (run << 4 | size); }) &&
                (run * 3 + size) % 4 != 0)
                lengths.emplace_back(run << 4 | size, std::min(16, 8 + run / 2 + size / 2));
    const JHUFF_TBL huffman = table(lengths);

    std::uint32_t seed = 12345;
    const auto random = [&](int below) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % unsigned(below));
    };
    int tried = 0;
    for (const float lambda : {2.0f, 30.0f, 200.0f}) {
        AcRates rates;
        rates.take(huffman, lambda);
        for (int n = 0; n < 300; ++n) {
            Block b;
            for (int i = 0; i < 64; ++i) {
                const int step = 4 + i / 2;
                b.inverse[size_t(i)] = 1.0f / float(8 * step);
                b.weight[size_t(i)] = float(step * step);
            }
            // Up to eight coefficients of half a step or more, anywhere (so
            // that runs of sixteen and more come up too), the rest below.
            const int large = 1 + random(8);
            for (int i = 1; i < 64; ++i) {
                const int eighths = random(4); // under half a step
                b.output[size_t(i)] = std::int16_t((random(2) ? -1 : 1) * eighths * 8 * (4 + i / 2) / 8);
            }
            for (int j = 0; j < large; ++j) {
                const int i = 1 + random(63);
                const int step = 4 + i / 2;
                const int tenths = 5 + random(90); // 0.5 to 9.4 steps
                b.output[size_t(i)] = std::int16_t((random(2) ? -1 : 1) * tenths * 8 * step / 10);
            }
            std::array<JCOEF, 64> chosen{};
            chooseAcLevels(b.output.data(), b.inverse.data(), b.weight.data(), rates, chosen.data());

            // Every choice: 0, the nearest, or the one below, at each
            // coefficient of half a step or more.
            std::vector<int> where;
            for (int i = 1; i < 64; ++i)
                if (std::abs(b.output[size_t(i)]) * b.inverse[size_t(i)] >= 0.5f)
                    where.push_back(i);
            double best = INFINITY;
            std::vector<int> pick(where.size(), 0);
            for (;;) {
                std::array<JCOEF, 64> levels{};
                for (size_t w = 0; w < where.size(); ++w) {
                    const int i = where[w];
                    const int nearest = int(std::abs(b.output[size_t(i)]) * b.inverse[size_t(i)] + 0.5f);
                    const int level = pick[w] == 0 ? 0 : pick[w] == 1 ? nearest : nearest - 1;
                    levels[size_t(i)] = JCOEF(b.output[size_t(i)] < 0 ? -level : level);
                }
                best = std::min(best, cost(b, levels, rates));
                size_t w = 0;
                while (w < pick.size() && ++pick[w] == 3)
                    pick[w++] = 0;
                if (w == pick.size())
                    break;
            }
            const double mine = cost(b, chosen, rates);
            ASSERT_LE(mine, best * (1 + 1e-5) + 1e-3) << "block " << n << " at lambda " << lambda;
            EXPECT_EQ(chosen[0], 0) << "the DC is left as it was";
            ++tried;
        }
    }
    EXPECT_EQ(tried, 900);
}
