#include "netdisplay.h"

#include <QPainter>

CNetDisplay::CNetDisplay(QWidget* parent) : QWidget(parent) {}

void CNetDisplay::FitScrollBar() {}

void CNetDisplay::RepaintAll() { repaint(); }

void CNetDisplay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().button());
}
