/*
 * Draws the program's icon from one set of shape constants and gives it out in two forms, painted
 * through QPainter and written as SVG text. Both go through the shapes in the same order,
 * backdrop, wires, hub and devices, so that later ones cover the wires' ends. The icon engine
 * behind TavrelIcon paints a fixed set of pixmaps when it is built, for ratio 1, and a new one per
 * request on scaled screens. A changed constant reaches both forms, but a changed painting step
 * must be repeated in the SVG code.
 */
#include "tavrelicon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace {

// The drawing is laid out on a 32-unit square.
constexpr qreal IconUnits = 32;

struct Line {
    QPointF from, to;
};
struct Box {
    QRectF rect;
    QColor colour;
};

const QColor Backdrop(0, 70, 160);
const QRectF BackdropRect(1, 1, 30, 30);
constexpr qreal BackdropRadius = 6;
constexpr qreal WireWidth = 2;
// A hub with three devices hanging off it: the list's three status colours.
const Line Wires[] = {
    {{16, 9}, {16, 16}}, {{7, 16}, {25, 16}}, {{7, 16}, {7, 21}}, {{16, 16}, {16, 21}}, {{25, 16}, {25, 21}},
};
const QPointF HubCentre(16, 8);
constexpr qreal HubRadius = 3.5;
const Box Devices[] = {
    {{3.5, 21, 7, 6}, QColor(102, 255, 102)},
    {{12.5, 21, 7, 6}, QColor(255, 230, 0)},
    {{21.5, 21, 7, 6}, QColor(255, 60, 20)},
};

// Gives up to six significant digits without trailing zeros, 3.5 as "3.5" and 30 as "30". The
// decimal sign is a point in any locale, as SVG requires.
QByteArray number(qreal v) { return QByteArray::number(v, 'g', 6); }

}  // namespace

void PaintTavrelIcon(QPainter& p, qreal size)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are layout units: at size 64 the factor is 2, and a wire 2 units
    // wide becomes 4 pixels.
    p.scale(size / IconUnits, size / IconUnits);
    p.setPen(Qt::NoPen);
    p.setBrush(Backdrop);
    p.drawRoundedRect(BackdropRect, BackdropRadius, BackdropRadius);
    p.setPen(QPen(Qt::white, WireWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (const Line& l : Wires)
        p.drawLine(l.from, l.to);
    // The wires' pen has to go before the filled shapes, or each would get a white outline.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(HubCentre, HubRadius, HubRadius);
    for (const Box& b : Devices) {
        p.setBrush(b.colour);
        p.drawRect(b.rect);
    }
    p.restore();
}

namespace {

constexpr int IconSizes[] = {16, 32, 48, 64};

QPixmap drawnIcon(int side)
{
    QPixmap pm(side, side);
    // A new pixmap's content is undefined, and the backdrop's round corners leave part of it
    // unpainted.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    PaintTavrelIcon(p, side);
    p.end();
    return pm;
}

// Paints the icon afresh at whatever size it is asked for. At ratio 1 it
// hands out the pixmaps the window has always carried (16, 32, 48 and 64
// pixels, the nearest scaled), so every picture there stays as it was; on
// a scaled screen each picture is drawn at its own device size, sharp.
class TavrelIconEngine : public QIconEngine {
public:
    // Draws pixmaps, so the QApplication must exist before an engine is made.
    TavrelIconEngine()
    {
        for (int size : IconSizes)
            m_fixed.addPixmap(drawnIcon(size));
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The rectangle is in logical units and scaledPixmap takes device pixels: 20 by 20 at
        // ratio 1.5 asks for 30 by 30, which drawPixmap fits back into the rectangle.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_fixed.actualSize(size, mode, state);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_fixed.pixmap(size, 1.0, mode, state);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        if (scale <= 1)
            return pixmap(size, mode, state);
        // The drawing is square, so the shorter side decides: 48 by 30 gives 30 by 30. An empty
        // size gives a null pixmap.
        const int side = std::min(size.width(), size.height());
        if (side <= 0)
            return {};
        QPixmap pm = drawnIcon(side);
        // At ratio 1 m_fixed supplies the disabled look; a fresh drawing has to get it from the
        // style.
        if (mode == QIcon::Disabled) {
            QStyleOption option;
            option.palette = QApplication::palette();
            pm = QApplication::style()->generatedIconPixmap(mode, pm, &option);
        }
        return pm;
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return m_fixed.availableSizes(mode, state);
    }

    QString key() const override { return QStringLiteral("tavrel"); }
    // The copy shares the pixmaps already in m_fixed, so nothing is drawn again.
    QIconEngine* clone() const override { return new TavrelIconEngine(*this); }

private:
    QIcon m_fixed;
};

}  // namespace

QByteArray TavrelIconSvg()
{
    QByteArray svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">\n";
    // QColor::name gives the #rrggbb form, here #0046a0 for the backdrop, which leaves out any
    // alpha.
    svg += "  <rect x=\"" + number(BackdropRect.x()) + "\" y=\"" + number(BackdropRect.y()) + "\" width=\"" +
           number(BackdropRect.width()) + "\" height=\"" + number(BackdropRect.height()) + "\" rx=\"" +
           number(BackdropRadius) + "\" fill=\"" + Backdrop.name().toLatin1() + "\"/>\n";
    svg += "  <g stroke=\"#ffffff\" stroke-width=\"" + number(WireWidth) + "\" stroke-linecap=\"square\">\n";
    for (const Line& l : Wires)
        svg += "    <line x1=\"" + number(l.from.x()) + "\" y1=\"" + number(l.from.y()) + "\" x2=\"" + number(l.to.x()) +
               "\" y2=\"" + number(l.to.y()) + "\"/>\n";
    svg += "  </g>\n";
    svg += "  <circle cx=\"" + number(HubCentre.x()) + "\" cy=\"" + number(HubCentre.y()) + "\" r=\"" +
           number(HubRadius) + "\" fill=\"#ffffff\"/>\n";
    for (const Box& b : Devices)
        svg += "  <rect x=\"" + number(b.rect.x()) + "\" y=\"" + number(b.rect.y()) + "\" width=\"" +
               number(b.rect.width()) + "\" height=\"" + number(b.rect.height()) + "\" fill=\"" +
               b.colour.name().toLatin1() + "\"/>\n";
    svg += "</svg>\n";
    return svg;
}

// The QIcon owns the engine. Each call draws the fixed pixmaps anew, so a caller with repeated use
// should keep the icon.
QIcon TavrelIcon() { return QIcon(new TavrelIconEngine); }
