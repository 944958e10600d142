#include "netdisplay.h"

#include "protocol.h"

#include "msgbox.h"
#include "rowfonts.h"
#include "rowfontwarmup.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <set>

namespace {

// The list holds this many records before it needs a scroll bar.
constexpr std::uint32_t RowsWithoutScrollBar = 5;

QString latin1(const std::string& text) { return QString::fromLatin1(text.c_str()); }

// A 1-px border inside rect (right and bottom exclusive).
void frameRect(QPainter& dc, const QRect& rect, const QColor& colour)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    dc.fillRect(QRect(rect.x(), rect.y(), rect.width(), 1), colour);
    dc.fillRect(QRect(rect.x(), rect.y() + rect.height() - 1, rect.width(), 1), colour);
    dc.fillRect(QRect(rect.x(), rect.y(), 1, rect.height()), colour);
    dc.fillRect(QRect(rect.x() + rect.width() - 1, rect.y(), 1, rect.height()), colour);
}

struct Gradient {
    int start[3];
    int end[3];
};

constexpr Gradient YellowRow{{255, 255, 0}, {255, 204, 0}};
constexpr Gradient RedRow{{252, 198, 10}, {255, 0, 0}};
constexpr Gradient GreenRow{{102, 255, 102}, {0, 204, 0}};

}  // namespace

CNetDisplay::CNetDisplay(QWidget* parent) : QWidget(parent)
{
    // A tab stop. A click takes the focus when it is a click on the list
    // (mouseReleaseEvent), after it has selected, not at the press.
    setFocusPolicy(Qt::TabFocus);
    // Every pixel is painted here (the rows, the background beside them, the
    // frame) or by the scroll bar: nothing behind the control is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_pScrollBar = new QScrollBar(Qt::Vertical, this);
    m_pScrollBar->setFocusPolicy(Qt::NoFocus);
    // Opaque, so that the bar repainting itself does not repaint the list
    // under it in the middle of a scroll action.
    m_pScrollBar->setAutoFillBackground(true);
    // The value follows the thumb only on release; while it is dragged the
    // bar reports each move (sliderMoved) and the rows stay where they are.
    m_pScrollBar->setTracking(false);
    m_pScrollBar->setSingleStep(1);
    m_pScrollBar->installEventFilter(this);
    m_pScrollBar->hide();
    SyncScrollBar();

    connect(m_pScrollBar, &QAbstractSlider::actionTriggered, this, &CNetDisplay::OnScrollBarAction);
    connect(m_pScrollBar, &QAbstractSlider::sliderMoved, this, [this](int position) {
        if (!m_bSyncingBar)
            OnVScroll(SB_THUMBTRACK, position);
    });
    connect(m_pScrollBar, &QAbstractSlider::sliderReleased, this, [this] {
        OnVScroll(SB_THUMBPOSITION, m_pScrollBar->sliderPosition());
        OnVScroll(SB_ENDSCROLL, 0);
    });
    connect(m_pScrollBar, &QAbstractSlider::valueChanged, this, &CNetDisplay::OnScrollBarValueChanged);
}

QRect CNetDisplay::ClientRect() const
{
    const int barWidth = m_bScrollBarShown ? m_pScrollBar->width() : 0;
    return QRect(0, 0, std::max(0, width() - barWidth), height());
}

// ---------------------------------------------------------------- texts

QString CNetDisplay::DurationText(std::uint32_t days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds)
{
    // Printed as signed ints; a reply carries only 16 bits of days.
    const int d = static_cast<int>(days);
    if (days != 0)
        return QString::asprintf("%i days, %i hours, %i minutes, %i seconds", d, int{hours}, int{minutes}, int{seconds});
    if (hours != 0)
        return QString::asprintf("%i hours, %i minutes, %i seconds", int{hours}, int{minutes}, int{seconds});
    if (minutes != 0)
        return QString::asprintf("%i minutes, %i seconds", int{minutes}, int{seconds});
    return QString::asprintf("%i seconds", int{seconds});
}

QString CNetDisplay::IpText(const DeviceRecord& r)
{
    return QStringLiteral("IP Address: ") + QString::fromStdString(proto::formatIpv4(r.ip));
}

QString CNetDisplay::MacText(const DeviceRecord& r)
{
    return QString::asprintf("MAC Address: %02x-%02x-%02x-%02x-%02x-%02x", unsigned{r.mac[0]}, unsigned{r.mac[1]},
                             unsigned{r.mac[2]}, unsigned{r.mac[3]}, unsigned{r.mac[4]}, unsigned{r.mac[5]});
}

QColor CNetDisplay::RowColour(std::uint8_t status, int line)
{
    const Gradient& g = status == 1 ? YellowRow : status == 255 ? RedRow : GreenRow;
    int rgb[3];
    for (int c = 0; c < 3; ++c)
        rgb[c] = g.start[c] + (g.end[c] - g.start[c]) * line / RowHeight;  // truncates toward zero
    return QColor(rgb[0], rgb[1], rgb[2]);
}

// ---------------------------------------------------------------- painting

void CNetDisplay::RepaintAll()
{
    // Asked for, not done: the changes of one pass of the event loop (a burst
    // of replies) are painted together once the pass is over, and nothing
    // that changes the list waits for a paint.
    update();
    NotifyAccessible();
}

void CNetDisplay::paintEvent(QPaintEvent* event)
{
    QPainter dc(this);
    const QRect canvas_rect = ClientRect();
    dc.setClipRect(canvas_rect);
    const QRect dirty = event->rect() & canvas_rect;

    const int p = GetScrollPos();
    QRect cell_rect(canvas_rect.x() + 2, canvas_rect.y() + 2 - p * RowHeight, canvas_rect.width() - 3, RowHeight);

    // The background that shows around the rows and below the last one. The
    // rows cover their band completely, so it is filled only beside them.
    std::uint32_t rows = 0;
    for (std::uint32_t i = 0; i < m_count; ++i)
        rows += m_devices[i] ? 1 : 0;
    const QRect band(cell_rect.x(), cell_rect.y(), cell_rect.width(), static_cast<int>(rows) * RowHeight);
    for (const QRect& r : QRegion(dirty).subtracted(QRegion(band)))
        dc.fillRect(r, palette().color(QPalette::Button));
    for (std::uint32_t i = 0; i < m_count; ++i) {
        const DeviceRecord* record = m_devices[i];
        if (!record) {
            platform::MessageBox(QStringLiteral("null pointer"));
            continue;
        }
        // Everything a row draws stays inside its band, so rows outside the
        // area being repainted can be left out without changing a pixel. On
        // a scaled screen a logical edge may fall inside a device pixel that
        // the rows on both sides of it share: a row that ends on the area's
        // edge is drawn too, and the clip keeps it to the area.
        if (!dirty.isEmpty() && cell_rect.y() <= dirty.y() + dirty.height() && cell_rect.y() + RowHeight >= dirty.y())
            DrawRow(dc, *record, i, cell_rect);
        cell_rect.translate(0, RowHeight);
    }

    DrawSunkenEdge(dc, canvas_rect);
    if (hasFocus())
        DrawFocusRect(dc, canvas_rect.adjusted(2, 2, -2, -2));
}

bool CNetDisplay::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // After the paint, not within it: the first paint shows the window as soon
    // as it can, and the glyphs are rendered when the event loop comes round.
    if (event->type() == QEvent::Paint)
        CRowFontWarmUp::Ask(devicePixelRatioF());
    return handled;
}

void CNetDisplay::DrawRow(QPainter& dc, const DeviceRecord& record, std::uint32_t index, const QRect& cell_rect) const
{
    // Clipped to the cell, so that the row stays inside its band whatever the
    // size of the application font: a paint leaves out the rows outside the
    // area being repainted.
    dc.save();
    dc.setClipRect(cell_rect, Qt::IntersectClip);
    for (int i = 0; i < RowHeight; ++i)
        dc.fillRect(QRect(cell_rect.x(), cell_rect.y() + i, cell_rect.width(), 1), RowColour(record.status, i));

    const auto [large_bold_font, mid_font, mid_bold_font] = NetDisplayRowFonts();
    const QColor black(0, 0, 0);
    const QColor blue(0, 0, 255);

    // Text is placed by the top of its character cell, like the rows' layout.
    auto textOut = [&](const QFont& font, const QColor& colour, int x, int y, const QString& text) {
        dc.setFont(font);
        dc.setPen(colour);
        dc.drawText(QPoint(cell_rect.x() + x, cell_rect.y() + y + dc.fontMetrics().ascent()), text);
    };

    textOut(large_bold_font, black, 10, 10, latin1(record.name));
    textOut(large_bold_font, m_sortMode == SortByIp ? blue : black, 300, 10, IpText(record));
    textOut(mid_font, black, 10, 27, latin1(record.description));
    if (m_showMac)
        textOut(mid_font, black, 300, 28, MacText(record));
    if (m_showLeft) {
        const bool sorted = m_sortMode == SortByLeft;
        textOut(sorted ? mid_bold_font : mid_font, sorted ? blue : black, 10, 43,
                latin1(record.leftLabel) + QLatin1Char(' ') +
                    DurationText(record.leftDays, record.leftHours, record.leftMinutes, record.leftSeconds));
    }
    if (m_showRight) {
        const bool sorted = m_sortMode == SortByRight;
        textOut(sorted ? mid_bold_font : mid_font, sorted ? blue : black, 300, 43,
                latin1(record.rightLabel) + QLatin1Char(' ') +
                    DurationText(record.rightDays, record.rightHours, record.rightMinutes, record.rightSeconds));
    }

    if (static_cast<std::int32_t>(index) == m_selected) {
        // Seven nested 1-px frames: a black border 7 px thick inside the row,
        // one pixel short of the row's right edge.
        QRect sel(cell_rect.x(), cell_rect.y(), cell_rect.width() - 1, cell_rect.height());
        frameRect(dc, sel, black);
        for (int k = 0; k < 6; ++k) {
            sel.adjust(1, 1, -1, -1);
            frameRect(dc, sel, black);
        }
    }
    dc.restore();
}

void CNetDisplay::DrawSunkenEdge(QPainter& dc, const QRect& rect) const
{
    if (rect.width() < 4 || rect.height() < 4)
        return;
    const int l = rect.x();
    const int t = rect.y();
    const int r = rect.x() + rect.width();  // exclusive
    const int b = rect.y() + rect.height();
    const QPalette& pal = palette();
    // Two rings, each lit from the top left: the shadowed top and left lines
    // stop one pixel short, the lit bottom and right lines own the far corners.
    auto ring = [&](int inset, const QColor& topLeft, const QColor& bottomRight) {
        const int li = l + inset, ti = t + inset, ri = r - inset, bi = b - inset;
        dc.fillRect(QRect(li, ti, ri - 1 - li, 1), topLeft);
        dc.fillRect(QRect(li, ti, 1, bi - 1 - ti), topLeft);
        dc.fillRect(QRect(li, bi - 1, ri - li, 1), bottomRight);
        dc.fillRect(QRect(ri - 1, ti, 1, bi - ti), bottomRight);
    };
    ring(0, pal.color(QPalette::Dark), pal.color(QPalette::Light));
    ring(1, pal.color(QPalette::Shadow), pal.color(QPalette::Midlight));
}

void CNetDisplay::DrawFocusRect(QPainter& dc, const QRect& rect) const
{
    if (rect.width() < 2 || rect.height() < 2)
        return;
    // Every other pixel of a 1-px border, inverted so that it shows on the
    // rows, on the selection frame and on the background alike.
    dc.save();
    dc.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    const QColor white(255, 255, 255);
    const QTransform toDevice = dc.deviceTransform();
    if (toDevice.type() <= QTransform::TxTranslate) {
        const int l = rect.x(), t = rect.y();
        const int r = rect.x() + rect.width() - 1, b = rect.y() + rect.height() - 1;
        auto dot = [&](int x, int y) {
            if ((x - l + y - t) % 2 == 0)
                dc.fillRect(QRect(x, y, 1, 1), white);
        };
        for (int x = l; x <= r; ++x) {
            dot(x, t);
            dot(x, b);
        }
        for (int y = t + 1; y < b; ++y) {
            dot(l, y);
            dot(r, y);
        }
    } else {
        DrawScaledFocusRect(dc, rect, toDevice);
    }
    dc.restore();
}

void CNetDisplay::DrawScaledFocusRect(QPainter& dc, const QRect& rect, const QTransform& toDevice) const
{
    // On a scaled screen the dots are counted in device pixels: each dot and
    // each gap the ratio rounded, whatever the ratio, so that the border
    // stays even at 1.5 as at 2. Its lines lie on the device pixels of the
    // logical lines they stand for (edges rounded as the rows' are), so the
    // top line is the top row's first line.
    const int pitch = std::max(1, qRound(toDevice.m11()));
    const auto deviceX = [&](int x) { return qRound(toDevice.map(QPointF(x, 0)).x()); };
    const auto deviceY = [&](int y) { return qRound(toDevice.map(QPointF(0, y)).y()); };
    const int l = rect.x(), t = rect.y();
    const int r = rect.x() + rect.width() - 1, b = rect.y() + rect.height() - 1;
    const int left = deviceX(l), top = deviceY(t);
    // From here on the painter draws in device pixels.
    dc.setTransform(toDevice.inverted() * dc.transform());
    const QColor white(255, 255, 255);
    // A line of dots from device `from` to `to` (exclusive) along one axis,
    // `across` the device rows or columns it covers; `phase` continues the
    // pattern of the line it starts from.
    auto dots = [&](bool horizontal, int from, int to, int origin, int phase, int across0, int across1) {
        for (int k = from; k < to; ++k) {
            if (((k - origin) / pitch + phase) % 2 != 0)
                continue;
            if (horizontal)
                dc.fillRect(QRect(k, across0, 1, across1 - across0), white);
            else
                dc.fillRect(QRect(across0, k, across1 - across0, 1), white);
        }
    };
    dots(true, left, deviceX(r + 1), left, 0, top, deviceY(t + 1));
    dots(true, left, deviceX(r + 1), left, (b - t) % 2, deviceY(b), deviceY(b + 1));
    dots(false, deviceY(t + 1), deviceY(b), top, 0, left, deviceX(l + 1));
    dots(false, deviceY(t + 1), deviceY(b), top, (r - l) % 2, deviceX(r), deviceX(r + 1));
}

// ---------------------------------------------------------------- scrolling

void CNetDisplay::FitScrollBar()
{
    if (m_count > RowsWithoutScrollBar) {
        m_bScrollBarShown = true;
        m_nScrollMax = static_cast<int>(m_count) - 1;
        m_nScrollPage = 1;
        // A new range keeps the position inside it; nothing else moves it.
        m_nScrollPos = std::clamp(m_nScrollPos, 0, ScrollLimit());
    } else {
        m_bScrollBarShown = false;
        // Without a bar nothing could scroll back to rows left above the
        // control (a short search after a scrolled long one): start at row 0.
        m_nScrollPos = 0;
    }
    SyncScrollBar();
}

int CNetDisplay::ScrollLimit() const { return std::max(0, m_nScrollMax - std::max(m_nScrollPage - 1, 0)); }

void CNetDisplay::SetScrollPos(int position)
{
    m_nScrollPos = std::clamp(position, 0, ScrollLimit());
    SyncScrollBar();
}

void CNetDisplay::SyncScrollBar()
{
    m_bSyncingBar = true;
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_pScrollBar);
    m_pScrollBar->setGeometry(width() - extent, 0, extent, height());
    m_pScrollBar->setRange(0, ScrollLimit());
    m_pScrollBar->setPageStep(std::max(m_nScrollPage, 1));
    // A dragged thumb stays under the mouse until it is released.
    if (!m_pScrollBar->isSliderDown())
        m_pScrollBar->setValue(m_nScrollPos);
    m_pScrollBar->setVisible(m_bScrollBarShown);
    m_bSyncingBar = false;
}

void CNetDisplay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    SyncScrollBar();
}

void CNetDisplay::OnVScroll(int code, int thumbPosition)
{
    const int p = GetScrollPos();
    const int limit = ScrollLimit();
    int position = p;
    switch (code) {
    case SB_LINEUP:
    case SB_PAGEUP:
        if (p > 0)
            position = p - 1;
        break;
    case SB_LINEDOWN:
    case SB_PAGEDOWN:
        if (p < limit)
            position = p + 1;
        break;
    case SB_THUMBPOSITION:
        position = thumbPosition;
        break;
    case SB_THUMBTRACK:
        break;
    case SB_TOP:
        position = 0;
        break;
    case SB_BOTTOM:
        position = limit;
        break;
    case SB_ENDSCROLL:
        repaint();  // the user's action ends with the rows in place
        break;
    default:
        platform::MessageBox(QStringLiteral("Scrolling Error"));
        break;
    }
    SetScrollPos(position);
}

void CNetDisplay::OnScrollBarAction(int action)
{
    int code;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
    default: return;  // thumb moves arrive as sliderMoved / sliderReleased
    }
    OnVScroll(code, m_pScrollBar->sliderPosition());
    if (m_bBarPressed) {
        // Each step of an arrow or of the track, also each repeat while the
        // button is held, moves the rows; only a dragged thumb waits for
        // its release.
        RepaintAll();
    } else {
        // From the bar's context menu no button release follows to end the action.
        OnVScroll(SB_ENDSCROLL, 0);
    }
}

void CNetDisplay::OnScrollBarValueChanged(int value)
{
    // Anything that sets the bar outside its actions ("Scroll here" in its
    // context menu) is a jump of the thumb followed by the end of the action.
    if (m_bSyncingBar || m_pScrollBar->isSliderDown() || value == m_nScrollPos)
        return;
    OnVScroll(SB_THUMBPOSITION, value);
    OnVScroll(SB_ENDSCROLL, 0);
}

bool CNetDisplay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_pScrollBar)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        // The list does not scroll by wheel, not even over its bar.
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_bBarPressed = true;
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_bBarPressed) {
            m_bBarPressed = false;
            // A released thumb ends its action itself, after its final position.
            if (!m_pScrollBar->isSliderDown())
                OnVScroll(SB_ENDSCROLL, 0);
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- clicks

int CNetDisplay::RowAt(int y) const
{
    const int index = (y + GetScrollPos() * RowHeight) / RowHeight;
    return index >= 0 && static_cast<std::uint32_t>(index) < m_count ? index : -1;
}

void CNetDisplay::OnLButtonUp(int y)
{
    m_selected = RowAt(y);
    repaint();
    NotifyAccessible();
}

QRect CNetDisplay::RowRect(int index) const
{
    const QRect client = ClientRect();
    return QRect(client.x() + 2, client.y() + 2 + (index - GetScrollPos()) * RowHeight, client.width() - 3, RowHeight);
}

bool CNetDisplay::SelectRow(int index)
{
    if (index < 0 || static_cast<std::uint32_t>(index) >= m_count)
        return false;
    m_selected = index;
    EnsureVisible(index);
    repaint();
    NotifyAccessible();
    return true;
}

void CNetDisplay::FocusRow(int index)
{
    if (!SelectRow(index))
        return;
    // The reader's focus is the keyboard's: the window comes forward with it.
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    NotifyAccessible();
}

void CNetDisplay::OpenRowMenu(int index)
{
    if (SelectRow(index) && m_openRowMenu)
        m_openRowMenu();
}

void CNetDisplay::mousePressEvent(QMouseEvent* event)
{
    // Taken, so that the release comes back here and not to the parent.
    event->accept();
}

void CNetDisplay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Only a release over the client area is a click on the list.
    const QPoint at = event->position().toPoint();
    if (event->button() != Qt::LeftButton || !ClientRect().contains(at))
        return;
    // As every list takes it: the keys then move between the rows. Taken
    // before the row is selected, so that a reader hears the focus go to the
    // row the click selects, not to the one selected before.
    setFocus(Qt::MouseFocusReason);
    OnLButtonUp(at.y());
}

// ---------------------------------------------------------------- keys

int CNetDisplay::RowsInView() const
{
    // Rows start 2 px below the top of the client area.
    return std::max(1, (ClientRect().height() - 2) / RowHeight);
}

bool CNetDisplay::OnKeyDown(int key)
{
    const int count = static_cast<int>(m_count);
    const int p = GetScrollPos();
    const int last = count - 1;
    // Without a selection, the first key picks the top row of the view
    // (Home and End their own ends).
    const bool none = m_selected < 0 || m_selected > last;
    const int from = none ? std::min(p, last) : m_selected;
    int to;
    switch (key) {
    case Qt::Key_Up: to = none ? from : from - 1; break;
    case Qt::Key_Down: to = none ? from : from + 1; break;
    case Qt::Key_PageUp: to = none ? from : from - KeyPageRows; break;
    case Qt::Key_PageDown: to = none ? from : from + KeyPageRows; break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = last; break;
    default: return false;
    }
    if (count == 0)
        return true;
    m_selected = std::clamp(to, 0, last);
    EnsureVisible(m_selected);
    NotifyAccessible();
    return true;
}

void CNetDisplay::EnsureVisible(int index)
{
    // The view moves by the list's own scroll requests, the least that shows
    // the row whole; the end of the action repaints.
    const int p = GetScrollPos();
    const int view = RowsInView();
    int target = p;
    if (index < p)
        target = index;
    else if (index >= p + view)
        target = index - view + 1;
    if (target == p) {
        RepaintAll();
        return;
    }
    if (target == 0)
        OnVScroll(SB_TOP, 0);
    else
        OnVScroll(SB_THUMBPOSITION, target);
    OnVScroll(SB_ENDSCROLL, 0);
}

void CNetDisplay::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier) ||
        !OnKeyDown(event->key())) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CNetDisplay::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
    // After Qt has told readers that the list took the focus: then the
    // selected row inside it has it.
    QMetaObject::invokeMethod(this, &CNetDisplay::NotifyAccessible, Qt::QueuedConnection);
}

void CNetDisplay::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
    NotifyAccessible();
}

// ---------------------------------------------------------------- screen readers

namespace {

void tell(QObject* about, QAccessible::Event type)
{
    QAccessibleEvent event(about, type);
    QAccessible::updateAccessibility(&event);
}

void tellRow(QObject* list, int row, QAccessible::Event type)
{
    QAccessibleEvent event(list, type);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

void tellRows(QObject* list, QAccessibleTableModelChangeEvent::ModelChangeType change, int first, int last)
{
    QAccessibleTableModelChangeEvent event(list, change);
    event.setFirstRow(first);
    event.setLastRow(last);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

CNetDisplayRow::RecordId CNetDisplay::RowId(int index) const
{
    return reinterpret_cast<CNetDisplayRow::RecordId>(m_devices[static_cast<std::size_t>(index)]);
}

CNetDisplayRow* CNetDisplay::AccessibleRow(int index)
{
    if (index < 0 || static_cast<std::uint32_t>(index) >= m_count || !m_devices[static_cast<std::size_t>(index)])
        return nullptr;
    const CNetDisplayRow::RecordId id = RowId(index);
    ReaderRow& row = m_readerRows[id];
    if (!row.object)
        row = {std::make_unique<CNetDisplayRow>(*this, id), ShownLines()};
    return row.object.get();
}

int CNetDisplay::IndexOfRow(const CNetDisplayRow& row) const
{
    for (std::uint32_t i = 0; i < m_count; ++i)
        if (RowId(static_cast<int>(i)) == row.Record())
            return static_cast<int>(i);
    return -1;
}

void CNetDisplay::NotifyAccessible()
{
    const int count = static_cast<int>(m_count);
    const int selected = m_selected >= 0 && m_selected < count ? m_selected : -1;
    const bool focus = hasFocus();
    // Without a reader on the bus nothing is sent and no row is named: a
    // burst of answers costs a copy of the slots here.
    const bool listening = QAccessible::isActive();
    if (!listening && m_readerRows.empty()) {
        m_toldRows.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            m_toldRows[static_cast<std::size_t>(i)] = RowId(i);
        m_toldSelected = selected >= 0 ? m_toldRows[static_cast<std::size_t>(selected)] : 0;
        m_bToldFocus = focus;
        return;
    }
    std::vector<CNetDisplayRow::RecordId> rows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        rows[static_cast<std::size_t>(i)] = RowId(i);

    // Rows whose device has left the list: said while their interfaces
    // still answer, then dropped with their objects.
    if (!m_readerRows.empty()) {
        const std::set<CNetDisplayRow::RecordId> listed(rows.begin(), rows.end());
        for (auto it = m_readerRows.begin(); it != m_readerRows.end();) {
            if (listed.count(it->first)) {
                ++it;
                continue;
            }
            if (listening)
                tell(it->second.object.get(), QAccessible::ObjectDestroyed);
            it = m_readerRows.erase(it);
        }
    }
    if (listening)
        TellReaders(rows, selected, focus);
    m_toldRows = std::move(rows);
    m_toldSelected = selected >= 0 ? m_toldRows[static_cast<std::size_t>(selected)] : 0;
    m_bToldFocus = focus;
}

void CNetDisplay::TellReaders(const std::vector<CNetDisplayRow::RecordId>& rows, int selected, bool focus)
{
    const int count = static_cast<int>(rows.size());
    const int toldCount = static_cast<int>(m_toldRows.size());
    std::map<CNetDisplayRow::RecordId, int> indexOf;
    for (int i = 0; i < count; ++i)
        indexOf[rows[static_cast<std::size_t>(i)]] = i;
    const std::set<CNetDisplayRow::RecordId> told(m_toldRows.begin(), m_toldRows.end());

    // Rows removed, from the places readers knew them at.
    int firstGone = -1;
    int lastGone = -1;
    for (int j = 0; j < toldCount; ++j) {
        if (indexOf.count(m_toldRows[static_cast<std::size_t>(j)]))
            continue;
        if (firstGone < 0)
            firstGone = j;
        lastGone = j;
    }
    if (firstGone >= 0)
        tellRows(this, QAccessibleTableModelChangeEvent::RowsRemoved, firstGone, lastGone);
    // Rows added, wherever the sort put them: each run of neighbours as rows
    // inserted into the list's model, and each row to the list's readers.
    for (int i = 0; i < count;) {
        if (told.count(rows[static_cast<std::size_t>(i)])) {
            ++i;
            continue;
        }
        int last = i;
        while (last + 1 < count && !told.count(rows[static_cast<std::size_t>(last + 1)]))
            ++last;
        tellRows(this, QAccessibleTableModelChangeEvent::RowsInserted, i, last);
        for (int k = i; k <= last; ++k)
            tellRow(this, k, QAccessible::ObjectCreated);
        i = last + 1;
    }
    if (count != toldCount)
        tell(this, QAccessible::NameChanged);
    // A sort: the rows readers knew stand in another order. Each row keeps
    // its device, and so its name.
    std::vector<CNetDisplayRow::RecordId> keptThen;
    std::vector<CNetDisplayRow::RecordId> keptNow;
    for (const CNetDisplayRow::RecordId id : m_toldRows)
        if (indexOf.count(id))
            keptThen.push_back(id);
    for (const CNetDisplayRow::RecordId id : rows)
        if (told.count(id))
            keptNow.push_back(id);
    if (keptThen != keptNow)
        tell(this, QAccessible::ObjectReorder);

    // Names: a line shown or hidden renames every row a reader holds. A
    // row's first name is the one the reader read.
    const Shown shown = ShownLines();
    for (const CNetDisplayRow::RecordId id : rows) {
        const auto row = m_readerRows.find(id);
        if (row == m_readerRows.end() || row->second.named == shown)
            continue;
        row->second.named = shown;
        tell(row->second.object.get(), QAccessible::NameChanged);
    }

    // The selection and the focus follow the device: a row sorted in above
    // the selected one moves it, and tells nothing of it.
    const CNetDisplayRow::RecordId now = selected >= 0 ? rows[static_cast<std::size_t>(selected)] : 0;
    const bool moved = now != m_toldSelected;
    if (moved) {
        if (const auto was = indexOf.find(m_toldSelected); m_toldSelected != 0 && was != indexOf.end())
            tell(AccessibleRow(was->second), QAccessible::SelectionRemove);
        if (selected >= 0)
            tell(AccessibleRow(selected), QAccessible::Selection);
    }
    if (focus && selected >= 0 && (moved || !m_bToldFocus))
        tell(AccessibleRow(selected), QAccessible::Focus);
}
