#include "tests/support/StampReading.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>

Stamp readStamp(const QImage &frame, QRect part)
{
    if (part.isNull())
        part = QRect(0, frame.height() - std::max(40, frame.height() / 6), frame.width(), frame.height());
    part &= frame.rect();
    QRect ink;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x)
            if (qGray(frame.pixel(x, y)) >= inkGrey)
                ink |= QRect(x, y, 1, 1);
    if (ink.isEmpty())
        return {};

    // tesseract reads best dark text some 40 pixels high on a light page
    // with a margin: the text is cut out with room around it, enlarged, and
    // made black on white.
    const int factor = std::max(1, 48 / ink.height());
    const QRect around = ink.adjusted(-ink.height(), -ink.height() / 2, ink.height(), ink.height() / 2) & part;
    QImage page = frame.copy(around).scaled(around.size() * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    page = page.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < page.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(page.scanLine(y));
        for (int x = 0; x < page.width(); ++x)
            row[x] = qGray(row[x]) >= inkGrey ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
    // A margin of white, the same on every side.
    QImage framed(page.size() + QSize(40, 40), QImage::Format_RGB32);
    framed.fill(Qt::white);
    for (int y = 0; y < page.height(); ++y)
        std::memcpy(framed.scanLine(y + 20) + 20 * 4, page.scanLine(y), size_t(page.width()) * 4);

    QTemporaryDir folder;
    const QString png = folder.filePath("stamp.png");
    framed.save(png);
    QProcess tesseract;
    tesseract.start("tesseract", {png, "stdout", "--psm", "7", "-c", "tessedit_char_whitelist=0123456789-: "});
    tesseract.waitForFinished(60000);
    return {QString::fromUtf8(tesseract.readAllStandardOutput()).simplified(), ink};
}

bool haveTesseract() { return !QStandardPaths::findExecutable("tesseract").isEmpty(); }
