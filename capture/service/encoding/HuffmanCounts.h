#pragma once

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

// The Huffman symbols of a JPEG's blocks, counted for tables fitted to the
// picture: what libjpeg's own first pass over the coefficients does when it
// optimises its coding, block for block the same counts, so the same
// tables and the same file. libjpeg walks each block's 63 coefficients one
// by one; this finds the nonzero ones with a few vector instructions and
// visits only those, which on a camera's picture, where most coefficients
// are zero, takes a fraction of the time.
//
// The encoder calls start() at the scan's start, count() for each MCU in
// place of libjpeg's statistics pass, and makeTables() at its end.
class HuffmanCounts {
public:
    void start(j_compress_ptr info);
    void count(j_compress_ptr info, JBLOCKROW *mcu);
    // Fits the scan's tables to the counts, as libjpeg would.
    void makeTables(j_compress_ptr info);

private:
    int m_lastDc[MAX_COMPS_IN_SCAN] = {};
    long m_dc[NUM_HUFF_TBLS][257] = {};
    long m_ac[NUM_HUFF_TBLS][257] = {};
};
