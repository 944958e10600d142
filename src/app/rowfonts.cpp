#include "rowfonts.h"

#include <QApplication>

namespace {

// The row fonts ask for Arial, which fontconfig substitutes. The small fonts
// are asked for as a 14-px character cell with a 5-px average character
// width. A cell of 14 px is an Arial em of 14 x 2048 / (1854 + 434) = 12.5 px;
// we ask for that em (rounded) rather than for the cell, because a
// substituted face keeps Arial's widths per em but not its cell height. The
// width is matched by stretching each face from its own average width
// (Arial: 904 units per 2048 regular, 983 bold) down to 5 px.
constexpr int MidFontPixels = 13;
constexpr int MidFontAverageWidth = 5;
constexpr int ArialUnitsPerEm = 2048;
constexpr int ArialAverageRegular = 904;
constexpr int ArialAverageBold = 983;

constexpr int stretchTo(int averageUnits)
{
    const int natural = MidFontPixels * averageUnits;  // in 1/2048 px
    return (200 * MidFontAverageWidth * ArialUnitsPerEm + natural) / (2 * natural);
}

QFont arialFont(int weight)
{
    QFont font(QStringLiteral("Arial"));
    font.setWeight(QFont::Weight(weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QFont largeBoldFont()
{
    // No size asked for: the platform's default size, the application font's.
    QFont font = arialFont(QFont::Bold);
    const QFont standard = QApplication::font();
    if (standard.pixelSize() > 0)
        font.setPixelSize(standard.pixelSize());
    else
        font.setPointSizeF(standard.pointSizeF());
    return font;
}

QFont midFont(int weight)
{
    QFont font = arialFont(weight);
    font.setPixelSize(MidFontPixels);
    font.setStretch(stretchTo(weight >= QFont::Bold ? ArialAverageBold : ArialAverageRegular));
    return font;
}

}  // namespace

std::array<QFont, 3> NetDisplayRowFonts() { return {largeBoldFont(), midFont(QFont::Normal), midFont(QFont::Bold)}; }
