#include "capture/service/picture/StampFont.h"

#include "base/Failure.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The font's file, looked up once for the whole program: fontconfig reads
// its caches the first time, which takes a while on a small machine.
QByteArray stampFontFile()
{
    static std::once_flag once;
    static QByteArray file;
    std::call_once(once, [] {
        FcConfig *config = FcInitLoadConfigAndFonts();
        if (!config)
            return;
        FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("DejaVu Sans Mono:bold"));
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern *match = FcFontMatch(config, pattern, &result)) {
            FcChar8 *path = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
                file = QByteArray(reinterpret_cast<const char *>(path));
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        FcConfigDestroy(config);
    });
    return file;
}

int roundedPixels(FT_Pos value) { return int((value + 32) >> 6); }

// FreeType's coverage is linear; light text on dark looks thin and faint
// with it, and its strokes fade at the smallest sizes. A gamma of 1.75
// brightens the edges as the eye and a text renderer do, and keeps the
// digits of a 12-pixel stamp apart (3 from 2, 0 from 6).
struct Brightened {
    unsigned char grey[256];
    Brightened()
    {
        for (int i = 0; i < 256; ++i)
            grey[i] = static_cast<unsigned char>(std::lround(255 * std::pow(i / 255.0, 1 / 1.75)));
    }
    unsigned char operator[](unsigned char coverage) const { return grey[coverage]; }
};
const Brightened brightened;

} // namespace

struct StampFont::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

StampFont::StampFont(std::unique_ptr<Face> face) : m_face(std::move(face)) {}

StampFont::~StampFont() = default;

std::unique_ptr<StampFont> StampFont::open(QString *error)
{
    const QByteArray file = stampFontFile();
    if (file.isEmpty()) {
        fail(error, QStringLiteral("no font is installed (fonts-dejavu-core has the one it takes)"));
        return nullptr;
    }
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->library) != 0 || FT_New_Face(face->library, file.constData(), 0, &face->face) != 0) {
        fail(error, QStringLiteral("the font %1 cannot be read").arg(QString::fromLocal8Bit(file)));
        return nullptr;
    }
    return std::unique_ptr<StampFont>(new StampFont(std::move(face)));
}

void StampFont::setPixelSize(int pixels) { FT_Set_Pixel_Sizes(m_face->face, 0, FT_UInt(std::max(1, pixels))); }

int StampFont::capHeight() const
{
    FT_Face face = m_face->face;
    // The font's own figure where it gives one, else the height of an H.
    const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version >= 2 && os2->sCapHeight > 0)
        return roundedPixels(FT_MulFix(os2->sCapHeight, face->size->metrics.y_scale));
    if (FT_Load_Char(face, 'H', FT_LOAD_DEFAULT) != 0)
        return 0;
    return roundedPixels(face->glyph->metrics.horiBearingY);
}

int StampFont::advance(const QString &text) const
{
    int width = 0;
    for (const QChar c : text)
        if (FT_Load_Char(m_face->face, c.unicode(), FT_LOAD_TARGET_LIGHT) == 0)
            width += roundedPixels(m_face->face->glyph->advance.x);
    return width;
}

void StampFont::draw(QImage &image, QPoint origin, const QString &text) const
{
    FT_Face face = m_face->face;
    int pen = origin.x();
    for (const QChar c : text) {
        if (FT_Load_Char(face, c.unicode(), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0)
            continue;
        const FT_Bitmap &bitmap = face->glyph->bitmap;
        const int left = pen + face->glyph->bitmap_left;
        const int top = origin.y() - face->glyph->bitmap_top;
        for (int row = 0; row < int(bitmap.rows); ++row) {
            const int y = top + row;
            if (y < 0 || y >= image.height())
                continue;
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            const unsigned char *coverage = bitmap.buffer + qsizetype(row) * bitmap.pitch;
            for (int column = 0; column < int(bitmap.width); ++column) {
                const int x = left + column;
                if (x < 0 || x >= image.width())
                    continue;
                // White over black: the coverage, brightened, is the grey;
                // where two glyphs touch, the brighter wins.
                const int grey = std::max(qRed(line[x]), int(brightened[coverage[column]]));
                line[x] = qRgb(grey, grey, grey);
            }
        }
        pen += roundedPixels(face->glyph->advance.x);
    }
}
