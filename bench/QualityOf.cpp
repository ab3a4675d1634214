/*
 * Prints bytes per frame, PSNR-Y and PSNR-UV on one line for the four arguments given; status 1
 * means the measurement failed, 2 a wrong argument count.
 */
#include "bench/VideoQuality.h"
#include <cstdio>
#include <cstdlib>
int main(int argc, char **argv)
{
    if (argc != 5) return 2;
    const VideoQuality q = measureQuality(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (!q.error.isEmpty()) { std::fprintf(stderr, "%s\n", qPrintable(q.error)); return 1; }
    std::printf("%.1f %.4f %.4f\n", q.bytesPerFrame, q.psnrY, q.psnrUV);
}
