// The program's icon, drawn from one list of shapes: as the window's icon,
// and as the image files a desktop installs (PNG at each size, SVG).
#pragma once

#include <QByteArray>
#include <QIcon>

class QPainter;

// Paints the icon into the square (0, 0, size, size).
void PaintTavrelIcon(QPainter& painter, qreal size);

// The same shapes as an SVG document.
QByteArray TavrelIconSvg();

// The window's icon: at ratio 1 the pixmaps of 16, 32, 48 and 64 pixels
// (the nearest, scaled, for any other size); on a scaled screen drawn afresh
// at each size in device pixels.
QIcon TavrelIcon();
