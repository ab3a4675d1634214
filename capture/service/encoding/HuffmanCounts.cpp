#include "capture/service/encoding/HuffmanCounts.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <jerror.h>
#include <jpegint.h> // jpeg_natural_order

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// libjpeg's own, exported though its header is not installed.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr info, JHUFF_TBL *table, long frequencies[]);

namespace {

// libjpeg's jpeg_natural_order gives the natural (row by row) position of
// each coefficient in the zigzag order a JPEG codes them in; this, the
// zigzag position of each natural one.
const auto zigzagOfNatural = [] {
    std::array<uint8_t, 64> zigzag{};
    for (int k = 0; k < 64; ++k)
        zigzag[size_t(jpeg_natural_order[k])] = uint8_t(k);
    return zigzag;
}();

// Bit r * 8 + c set where the coefficient in row r, column c is nonzero.
uint64_t nonzeroInRows(const JCOEF *block)
{
    uint64_t bits = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int row = 0; row < 8; row += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + row * 8));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + row * 8 + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        bits |= uint64_t(~unsigned(_mm_movemask_epi8(zeros)) & 0xFFFFu) << (row * 8);
    }
#elif defined(__ARM_NEON)
    static const uint8_t columnBits[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x8_t weights = vld1_u8(columnBits);
    for (int row = 0; row < 8; ++row) {
        const int16x8_t c = vld1q_s16(block + row * 8);
        const uint8x8_t nonzero = vmovn_u16(vtstq_s16(c, c));
        bits |= uint64_t(vaddv_u8(vand_u8(nonzero, weights))) << (row * 8);
    }
#else
    for (int i = 0; i < 64; ++i)
        bits |= uint64_t(block[i] != 0) << i;
#endif
    return bits;
}

// The same in zigzag order (bit k for the coefficient coded k-th), but for
// the DC. Most of a camera's AC coefficients are zero, so going through the
// nonzero ones costs less than a table for each row.
uint64_t nonzeroAcInZigzag(const JCOEF *block)
{
    uint64_t rows = nonzeroInRows(block) & ~uint64_t(1);
    uint64_t bits = 0;
    while (rows) {
        bits |= uint64_t(1) << zigzagOfNatural[std::countr_zero(rows)];
        rows &= rows - 1;
    }
    return bits;
}

int magnitudeBits(int value)
{
    return std::bit_width(unsigned(value < 0 ? -value : value));
}

} // namespace

void HuffmanCounts::start(j_compress_ptr info)
{
    std::memset(m_lastDc, 0, sizeof m_lastDc);
    for (int c = 0; c < info->comps_in_scan; ++c) {
        const jpeg_component_info *component = info->cur_comp_info[c];
        std::memset(m_dc[component->dc_tbl_no], 0, sizeof m_dc[0]);
        std::memset(m_ac[component->ac_tbl_no], 0, sizeof m_ac[0]);
    }
}

void HuffmanCounts::count(j_compress_ptr info, JBLOCKROW *mcu)
{
    for (int b = 0; b < info->blocks_in_MCU; ++b) {
        const int c = info->MCU_membership[b];
        const jpeg_component_info *component = info->cur_comp_info[c];
        const JCOEF *block = mcu[b][0];
        long *dc = m_dc[component->dc_tbl_no];
        long *ac = m_ac[component->ac_tbl_no];

        // The DC as its difference from the component's previous one.
        const int dcBits = magnitudeBits(block[0] - m_lastDc[c]);
        if (dcBits > 11)
            ERREXIT(info, JERR_BAD_DCT_COEF);
        ++dc[dcBits];
        m_lastDc[c] = block[0];

        // Each nonzero AC as the run of zeros before it and its size, runs
        // of sixteen and more first as runs of sixteen, and the zeros after
        // the last one as the end of the block.
        uint64_t nonzero = nonzeroAcInZigzag(block);
        int previous = 0;
        while (nonzero) {
            const int k = std::countr_zero(nonzero);
            nonzero &= nonzero - 1;
            int run = k - previous - 1;
            previous = k;
            ac[0xF0] += run >> 4;
            run &= 15;
            const int bits = magnitudeBits(block[jpeg_natural_order[k]]);
            if (bits > 10)
                ERREXIT(info, JERR_BAD_DCT_COEF);
            ++ac[(run << 4) + bits];
        }
        if (previous < 63)
            ++ac[0];
    }
}

void HuffmanCounts::makeTables(j_compress_ptr info)
{
    // Once a table: making one clobbers its counts.
    bool madeDc[NUM_HUFF_TBLS] = {}, madeAc[NUM_HUFF_TBLS] = {};
    for (int c = 0; c < info->comps_in_scan; ++c) {
        const jpeg_component_info *component = info->cur_comp_info[c];
        for (const bool isDc : {true, false}) {
            const int n = isDc ? component->dc_tbl_no : component->ac_tbl_no;
            bool &made = isDc ? madeDc[n] : madeAc[n];
            if (made)
                continue;
            JHUFF_TBL *&table = isDc ? info->dc_huff_tbl_ptrs[n] : info->ac_huff_tbl_ptrs[n];
            if (!table)
                table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(info));
            jpeg_gen_optimal_table(info, table, isDc ? m_dc[n] : m_ac[n]);
            made = true;
        }
    }
}
