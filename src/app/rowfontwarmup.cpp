#include "rowfontwarmup.h"

#include "rowfonts.h"

#include <QImage>
#include <QPainter>
#include <QString>
#include <QTimer>

void CRowFontWarmUp::Ask(qreal pixelRatio)
{
    if (s_bAsked)
        return;
    s_bAsked = true;
    QTimer::singleShot(0, [pixelRatio] { Run(pixelRatio); });
}

bool CRowFontWarmUp::Run(qreal pixelRatio)
{
    if (s_bDone)
        return false;
    s_bDone = true;
    QString printable;
    for (char c = ' '; c <= '~'; ++c)
        printable += QLatin1Char(c);
    const std::array<QFont, 3> fonts = NetDisplayRowFonts();
    constexpr int LineHeight = 24;
    // 95 characters, space to tilde: 48 go on the first line, 47 on the second.
    const int half = static_cast<int>(printable.size() + 1) / 2;
    QImage scratch(QSize(60 * LineHeight, static_cast<int>(2 * fonts.size()) * LineHeight) * pixelRatio,
                   QImage::Format_RGB32);
    // Keeps the painter's coordinates logical: at ratio 2 the 1440 by 144 layout covers 2880 by
    // 288 pixels.
    scratch.setDevicePixelRatio(pixelRatio);
    scratch.fill(Qt::white);
    QPainter dc(&scratch);
    dc.setPen(QColor(0, 0, 0));
    int y = 0;
    for (const QFont& font : fonts) {
        dc.setFont(font);
        const int ascent = dc.fontMetrics().ascent();
        // Glyphs are rendered apart for each quarter pixel they start at.
        for (const QString& line : {printable.left(half), printable.mid(half)}) {
            // The passes overdraw one line at x 0, 0.25, 0.5 and 0.75.
            for (int quarter = 0; quarter < 4; ++quarter)
                dc.drawText(QPointF(quarter / 4.0, y + ascent), line);
            y += LineHeight;
        }
    }
    return true;
}
