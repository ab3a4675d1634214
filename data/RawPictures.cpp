// Writes pictures as raw RGBA pixels for the program to draw without an
// image reader: Qt's image reader loads every image format plugin on its
// first use, which would cost each start-up. IN may be a file or one of
// Qt's own built-in pictures (":/...").
//
//   zemrak-raw-pictures IN OUT [IN OUT...]
//
// OUT: "RGBA", the width and the height (each 4 bytes, least significant
// first), then the rows, top first, 4 bytes a pixel.

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: zemrak-raw-pictures IN OUT [IN OUT...]\n");
        return 2;
    }
    // Qt's own pictures are built into its widgets library, which the
    // application object brings in.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const QImage picture = QImage(QString::fromLocal8Bit(argv[i])).convertToFormat(QImage::Format_RGBA8888);
        if (picture.isNull()) {
            std::fprintf(stderr, "zemrak-raw-pictures: cannot read %s\n", argv[i]);
            return 1;
        }
        QFile out(QString::fromLocal8Bit(argv[i + 1]));
        const auto bytes = qint64(picture.width()) * 4;
        char header[12] = {'R', 'G', 'B', 'A'};
        qToLittleEndian(quint32(picture.width()), header + 4);
        qToLittleEndian(quint32(picture.height()), header + 8);
        bool written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(header, 12) == 12;
        for (int y = 0; y < picture.height() && written; ++y)
            written = out.write(reinterpret_cast<const char *>(picture.constScanLine(y)), bytes) == bytes;
        if (!written || !out.flush()) {
            std::fprintf(stderr, "zemrak-raw-pictures: cannot write %s\n", argv[i + 1]);
            return 1;
        }
    }
    return 0;
}
