#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <memory>

// The time stamp's face, DejaVu Sans Mono Bold as fontconfig finds it,
// drawn through FreeType: with no GUI application, no display and no
// platform plugin, so that the program with no window stamps its frames as
// the window does. Not thread-safe: one per user.
class StampFont {
public:
    // The face, or null with the reason in *error where there is no font.
    static std::unique_ptr<StampFont> open(QString *error = nullptr);
    ~StampFont();
    StampFont(const StampFont &) = delete;
    StampFont &operator=(const StampFont &) = delete;

    // The size the text is measured and drawn at, in pixels of height.
    void setPixelSize(int pixels);
    // The height of a capital above the baseline, in whole pixels.
    int capHeight() const;
    // How far the pen moves for the text, in whole pixels.
    int advance(const QString &text) const;
    // Draws the text in white, antialiased, on an RGB32 image of black,
    // its baseline starting at `origin`; what falls outside is left out.
    void draw(QImage &image, QPoint origin, const QString &text) const;

private:
    struct Face;
    explicit StampFont(std::unique_ptr<Face> face);
    std::unique_ptr<Face> m_face;
};
