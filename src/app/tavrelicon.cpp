#include "tavrelicon.h"

#include <QPainter>
#include <QPixmap>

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

QByteArray number(qreal v) { return QByteArray::number(v, 'g', 6); }

}  // namespace

void PaintTavrelIcon(QPainter& p, qreal size)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / IconUnits, size / IconUnits);
    p.setPen(Qt::NoPen);
    p.setBrush(Backdrop);
    p.drawRoundedRect(BackdropRect, BackdropRadius, BackdropRadius);
    p.setPen(QPen(Qt::white, WireWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (const Line& l : Wires)
        p.drawLine(l.from, l.to);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(HubCentre, HubRadius, HubRadius);
    for (const Box& b : Devices) {
        p.setBrush(b.colour);
        p.drawRect(b.rect);
    }
    p.restore();
}

QByteArray TavrelIconSvg()
{
    QByteArray svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">\n";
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

QIcon TavrelIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        PaintTavrelIcon(p, size);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
