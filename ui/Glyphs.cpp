/*
 * Draws the toolbar glyphs from letter pictures, without loading any image file. Each public
 * function hands a 16 x 16 grid of letters to twoPictures, which looks every letter up in the
 * palette and writes its index into the left half of an indexed image. It then derives the
 * disabled look in the right half from the same grid, so a glyph is changed in one place only.
 */
#include "ui/Glyphs.h"

#include <array>
#include <string_view>

namespace Glyphs {

namespace {

using Picture = std::array<std::string_view, 16>;

// The sixteen colours of the classic palette, each with the letter that
// stands for it in the pictures below. Fuchsia is the transparent colour.
struct PaletteEntry {
    char letter;
    QRgb colour;
};
constexpr std::array<PaletteEntry, 16> palette{{
    {'k', qRgb(0, 0, 0)},       {'m', qRgb(128, 0, 0)},     {'g', qRgb(0, 128, 0)},
    {'o', qRgb(128, 128, 0)},   {'n', qRgb(0, 0, 128)},     {'p', qRgb(128, 0, 128)},
    {'t', qRgb(0, 128, 128)},   {'s', qRgb(192, 192, 192)}, {'d', qRgb(128, 128, 128)},
    {'r', qRgb(255, 0, 0)},     {'l', qRgb(0, 255, 0)},     {'y', qRgb(255, 255, 0)},
    {'b', qRgb(0, 0, 255)},     {'.', qRgba(255, 0, 255, 0)}, {'a', qRgb(0, 255, 255)},
    {'w', qRgb(255, 255, 255)},
}};
// These three are positions in the palette above, so they must follow any change in its order: 13
// is '.', 8 is 'd' and 15 is 'w'.
constexpr int transparent = 13;
constexpr int shadow = 8;
constexpr int highlight = 15;

int indexOf(char letter)
{
    for (int i = 0; i < int(palette.size()); ++i)
        if (palette[i].letter == letter)
            return i;
    // A letter that is not in the palette leaves its pixel transparent instead of failing.
    return transparent;
}

bool isDark(int index)
{
    const QRgb c = palette[index].colour;
    // qGray weighs the channels 11, 16 and 5 out of 32, so red gives 87 and counts as dark, while
    // aqua gives 167 and does not. The transparent entry would give 127, so it has to be ruled out
    // by its index.
    return index != transparent && qGray(c) < 160;
}

// The disabled look is drawn from the enabled one, as the class library
// does: dark pixels become a grey shadow with a white highlight one pixel
// down and to the right; everything else goes.
QImage twoPictures(const Picture &picture)
{
    QImage image(32, 16, QImage::Format_Indexed8);
    QList<QRgb> colours;
    for (const PaletteEntry &entry : palette)
        colours.append(entry.colour);
    // The pixels of an Indexed8 image are positions in this table, so it is set before any pixel
    // is written.
    image.setColorTable(colours);
    // Cells that neither half draws on keep this value.
    image.fill(transparent);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, uint(indexOf(picture[y][x])));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (isDark(indexOf(picture[y][x])) && x < 15 && y < 15)
                image.setPixel(16 + x + 1, y + 1, highlight);
    // The shadows come in a second pass so that they win over highlights falling on the same cell.
    // In the file glyph, the dark pixel at (2, 1) puts a highlight at (19, 2), which stays because
    // (3, 2) is white; its own shadow goes to (18, 1).
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (isDark(indexOf(picture[y][x])))
                image.setPixel(16 + x, y, shadow);
    return image;
}

} // namespace

QImage file()
{
    return twoPictures({
        "................",
        "..kkkkkkkk......",
        "..kwwwwwwkk.....",
        "..kwwwwwwkwk....",
        "..kwwwwwwkkkk...",
        "..kwwwwwwwwwk...",
        "..kwdddddddwk...",
        "..kwwwwwwwwwk...",
        "..kwdddddddwk...",
        "..kwwwwwwwwwk...",
        "..kwdddddddwk...",
        "..kwwwwwwwwwk...",
        "..kwdddddwwwk...",
        "..kwwwwwwwwwk...",
        "..kkkkkkkkkkk...",
        "................",
    });
}

QImage start()
{
    return twoPictures({
        "................",
        "...kk...........",
        "...kgk..........",
        "...kggk.........",
        "...klggk........",
        "...kllggk.......",
        "...klllggk......",
        "...kllllggk.....",
        "...kllllggk.....",
        "...klllggk......",
        "...kllggk.......",
        "...klggk........",
        "...kggk.........",
        "...kgk..........",
        "...kk...........",
        "................",
    });
}

// Red counts as dark, so the disabled half is a solid grey square with white showing only along
// its right and bottom edges.
QImage stop()
{
    return twoPictures({
        "................",
        "................",
        "..kkkkkkkkkkkk..",
        "..krrrrrrrrrrk..",
        "..krrrrrrrrrrk..",
        "..krrrrrrrrrrk..",
        "..krrrrrrrrrrk..",
        "..krrrrrrrrrrk..",
        "..krrrrrrrrrrk..",
        "..krrrrrrrrrrk..",
        "..krrrrrrrrrrk..",
        "..krrrrrrrrrrk..",
        "..krrrrrrrrrrk..",
        "..kkkkkkkkkkkk..",
        "................",
        "................",
    });
}

// Silver, yellow and aqua are too light to leave a shadow, so the disabled half keeps just the
// outlines, the grey top and the navy lens.
QImage snap()
{
    return twoPictures({
        "................",
        "................",
        "......kkkk......",
        ".....kddddk.....",
        ".kkkkkkkkkkkkkk.",
        ".kyssskkkkssssk.",
        ".ksssknnnnksssk.",
        ".kssknaannnkssk.",
        ".kssknannnnkssk.",
        ".kssknnnnnnkssk.",
        ".ksssknnnnksssk.",
        ".ksssskkkkssssk.",
        ".kkkkkkkkkkkkkk.",
        "................",
        "................",
        "................",
    });
}

// The single yellow pixel casts no shadow, so in the disabled half it shows the highlight of its
// upper left neighbour.
QImage exit()
{
    return twoPictures({
        "................",
        ".kkkkkkkk.......",
        ".kooooook.......",
        ".kooooook.......",
        ".kooooook.......",
        ".kooooook..k....",
        ".kooooook..kk...",
        ".kooookokkkkrk..",
        ".kooooyokrrrrrk.",
        ".kooooookkkkrk..",
        ".kooooook..kk...",
        ".kooooook..k....",
        ".kooooook.......",
        ".kooooook.......",
        ".kkkkkkkk.......",
        "................",
    });
}

} // namespace Glyphs
