// The device list control: paints the store's records as gradient rows,
// scrolls by whole rows and selects by click.
//
// The control behaves like a plain child window with a vertical scroll bar of
// its own: the bar sits inside the control on its right edge and, while shown,
// is not part of the client area that the rows, the background and the sunken
// frame are painted in. The bar's position (GetScrollPos) is kept apart from
// the QScrollBar's value: it changes only through OnVScroll, so dragging the
// thumb moves the thumb but not the rows until it is released. Arrows and the
// track move the rows at each step, also while held down and repeating.
#pragma once

#include "devicelist.h"
#include "netdisplayrow.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QScrollBar;
class QTransform;

class CNetDisplay : public QWidget, public CDeviceList {
    // Named as itself, so that accessibility factories tell it from a plain
    // QWidget whichever of them asks first.
    Q_OBJECT

public:
    static constexpr int RowHeight = 65;
    // Rows that Page Up and Page Down move the selection by.
    static constexpr int KeyPageRows = 5;
    // The main window's template names this control by id and class name;
    // its CreateCustomControl hands out m_display for exactly that pair. There
    // is no window class to register here: the name only identifies the
    // control in the template (at 68,31, 413x241 dialog units).
    static constexpr int ControlId = 1001;
    static constexpr const char* WindowClassName = "MFCNetDisplayCtl";

    // Codes of a vertical scroll request, as OnVScroll takes them.
    enum ScrollCode {
        SB_LINEUP = 0,
        SB_LINEDOWN = 1,
        SB_PAGEUP = 2,
        SB_PAGEDOWN = 3,
        SB_THUMBPOSITION = 4,
        SB_THUMBTRACK = 5,
        SB_TOP = 6,
        SB_BOTTOM = 7,
        SB_ENDSCROLL = 8,
    };

    explicit CNetDisplay(QWidget* parent = nullptr);

    // A scroll request; thumbPosition matters only for SB_THUMBPOSITION and
    // SB_THUMBTRACK. The scroll bar's actions arrive here.
    void OnVScroll(int code, int thumbPosition);
    // Release of the left button at client y: selects the row under it.
    void OnLButtonUp(int y);
    // The index of the row whose band holds client y (the band a click
    // there selects), or -1 when no record is there.
    int RowAt(int y) const;
    // Rows that fit whole in the client area, at least 1.
    int RowsInView() const;
    // A key of the list's own: Up/Down one row, Page Up/Down five, Home and
    // End; the view follows the selection. False for any other key.
    bool OnKeyDown(int key);

    // The band of row `index` in the control's coordinates, scrolled as painted.
    QRect RowRect(int index) const;
    // Scrolls by the list's own requests, the least that shows row `index` whole.
    void EnsureVisible(int index);
    // What a screen reader's actions on a row do: select it (as a click
    // does) and bring it into view, false when there is no such row; the
    // same and take the focus; the same and open the device menu at it
    // (m_openRowMenu, which the main window sets).
    bool SelectRow(int index);
    void FocusRow(int index);
    void OpenRowMenu(int index);
    std::function<void()> m_openRowMenu;

    // What screen readers read the rows through (netdisplayaccessible.h):
    // the object that stands for row `index`, made when first asked for,
    // null without such a row; and the row that an object stands for now,
    // -1 once its device has left the list. The list tells readers itself
    // what changes (rows added and removed, a sort, the lines shown, the
    // selection and the focus) whenever it changes.
    CNetDisplayRow* AccessibleRow(int index);
    int IndexOfRow(const CNetDisplayRow& row) const;

    // The scroll position that painting and clicks use.
    int GetScrollPos() const { return m_nScrollPos; }
    // Shown exactly while the list held 6 or more records at the last fit.
    bool IsScrollBarShown() const { return m_bScrollBarShown; }
    QScrollBar* ScrollBar() const { return m_pScrollBar; }
    // The control minus the scroll bar while the bar is shown.
    QRect ClientRect() const;

    // The texts and colours of a row.
    static QString DurationText(std::uint32_t days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds);
    static QString IpText(const DeviceRecord& record);
    static QString MacText(const DeviceRecord& record);
    static QColor RowColour(std::uint8_t status, int line);

protected:
    void FitScrollBar() override;
    void RepaintAll() override;

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // cell is the row's rectangle; its right edge is exclusive like every
    // rectangle here (QRect(x, y, width, height)).
    void DrawRow(QPainter& dc, const DeviceRecord& record, std::uint32_t index, const QRect& cell) const;
    void DrawSunkenEdge(QPainter& dc, const QRect& rect) const;
    void DrawFocusRect(QPainter& dc, const QRect& rect) const;
    void DrawScaledFocusRect(QPainter& dc, const QRect& rect, const QTransform& toDevice) const;

    int ScrollLimit() const;
    void SetScrollPos(int position);
    void SyncScrollBar();
    // Tells screen readers what changed since they were last told.
    void NotifyAccessible();
    // The lines a row names, as the display flags have them.
    struct Shown {
        bool mac, left, right;
        bool operator==(const Shown&) const = default;
    };
    Shown ShownLines() const { return {m_showMac, m_showLeft, m_showRight}; }
    CNetDisplayRow::RecordId RowId(int index) const;
    // The events of NotifyAccessible while a reader listens.
    void TellReaders(const std::vector<CNetDisplayRow::RecordId>& rows, int selected, bool focus);
    void OnScrollBarAction(int action);
    void OnScrollBarValueChanged(int value);

    QScrollBar* m_pScrollBar = nullptr;
    bool m_bScrollBarShown = false;
    // The bar's range, page and position, as the rows see them.
    int m_nScrollMax = 0;
    int m_nScrollPage = 0;
    int m_nScrollPos = 0;
    // Left button held on the bar: the scroll action ends with its release.
    bool m_bBarPressed = false;
    // Set while we move the QScrollBar ourselves, so its signals are not
    // mistaken for the user's.
    bool m_bSyncingBar = false;

    // The rows readers have asked for, by record, with the lines shown when
    // their names were last told.
    struct ReaderRow {
        std::unique_ptr<CNetDisplayRow> object;
        Shown named;
    };
    std::map<CNetDisplayRow::RecordId, ReaderRow> m_readerRows;
    // What readers were last told: the rows in order, the selected one (0:
    // none), and whether the list had the focus.
    std::vector<CNetDisplayRow::RecordId> m_toldRows;
    CNetDisplayRow::RecordId m_toldSelected = 0;
    bool m_bToldFocus = false;
};
