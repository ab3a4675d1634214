#include "capture/service/encoding/DctOutput.h"

#include <cstdlib>
#include <initializer_list>
#include <dlfcn.h>
#include <jpegint.h>

namespace {

// libjpeg-turbo's DCT manager (jcdctmgr.c), as pointers: the public part
// (start_pass, forward_DCT), then the DCT, the sample conversion and the
// quantiser in use, the divisors of the four tables and the workspace, a
// block of DCTELEM (16-bit in its vector builds).
enum Slot { StartPass, ForwardDct, Dct, ConvertSamples, Quantiser, Divisors0, Workspace = Divisors0 + NUM_QUANT_TBLS };

// libjpeg's quantiser's output is checked against the DCT's for this many
// blocks that have more than a DC, before the DCT's output is trusted.
constexpr int blocksToCheck = 64;

// The encoder's thread's, for the quantiser libjpeg calls without a context.
// The program links this code in itself, so its thread-local variables are
// at fixed offsets: no call to find them for every block.
__attribute__((tls_model("initial-exec"))) thread_local DctOutput *t_current = nullptr;

bool inLibjpeg(const void *address)
{
    Dl_info library{}, found{};
    return address && dladdr(reinterpret_cast<const void *>(&jpeg_start_compress), &library) &&
           dladdr(address, &found) && found.dli_fbase == library.dli_fbase;
}

bool looksLikeLibjpegTurbo(void *const *slots)
{
    for (const Slot slot : {StartPass, ForwardDct, Dct, ConvertSamples, Quantiser})
        if (!inLibjpeg(slots[slot]))
            return false;
    // Table 0's divisors at least are made, whatever the others.
    for (const int slot : {int(Divisors0), int(Workspace)})
        if (!slots[slot] || inLibjpeg(slots[slot]))
            return false;
    return true;
}

} // namespace

void DctOutput::install(j_compress_ptr info, Quantise quantise, void *context)
{
    t_current = nullptr;
    m_trusted = false;
#if !defined(LIBJPEG_TURBO_VERSION_NUMBER) || LIBJPEG_TURBO_VERSION_NUMBER < 2000000 || \
    LIBJPEG_TURBO_VERSION_NUMBER >= 3000000
    // Not the 2.x whose DCT manager this knows: calling what stands in its
    // place could do anything.
    m_broken = true;
#endif
    if (m_broken)
        return;
    void **slots = reinterpret_cast<void **>(info->fdct);
    if (!looksLikeLibjpegTurbo(slots)) {
        m_broken = true;
        return;
    }
    m_original = reinterpret_cast<Original>(slots[Quantiser]);
    slots[Quantiser] = reinterpret_cast<void *>(&quantiseBlock);
    m_quantise = quantise;
    m_context = context;
    t_current = this;
}

bool DctOutput::beginCall()
{
    // Trust changes between calls only, so that a call's blocks are all
    // of one kind.
    m_trusted = t_current == this && !m_broken && m_checked >= blocksToCheck;
    return m_trusted;
}

void DctOutput::quantiseBlock(JCOEF *block, void *divisors, void *workspace)
{
    DctOutput &self = *t_current;
    const auto *output = static_cast<const int16_t *>(workspace);
    if (self.m_trusted) {
        self.m_quantise(self.m_context, output, block);
        return;
    }
    self.m_original(block, divisors, workspace);
    self.check(block, output);
}

void DctOutput::check(const JCOEF *block, const int16_t *output)
{
    if (m_broken || m_checked >= blocksToCheck)
        return;
    // Steps of 1 are divisors of 8: each coefficient is its output / 8, to
    // the nearest.
    bool more = false;
    for (int i = 0; i < DCTSIZE2; ++i) {
        if (std::abs(int(output[i]) - 8 * int(block[i])) > 4) {
            m_broken = true;
            return;
        }
        more = more || (i > 0 && block[i] != 0);
    }
    m_checked += more;
}
