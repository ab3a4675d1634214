#pragma once

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

// Writes every Huffman table of the scan about to start in one DHT marker
// segment, as libavcodec's frames carry them, and marks them sent, so that
// libjpeg's scan header, which would give each table a segment of its own,
// writes none. A colour picture's four segments become one: 12 bytes a
// frame fewer. Called just before libjpeg writes that header.
void writeHuffmanSegment(j_compress_ptr info);
