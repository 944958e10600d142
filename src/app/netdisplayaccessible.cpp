/*
 * Answers a screen reader's questions about the device list from the store's records. A factory,
 * put in place as the application starts, gives the list widget one kind of interface and its row
 * objects another. The list's interface turns an index or a screen point into a row object through
 * the control, then has Qt look up that object's interface, which leads back to the factory. A
 * row's interface stores neither texts nor a position: it asks the control for its index at each
 * call, so a sort cannot make it stale. Actions go back to the control's own methods.
 */
#include "netdisplayaccessible.h"

#include "founddevice.h"
#include "netdisplay.h"
#include "netdisplayrow.h"

#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QPointer>
#include <QWindow>

namespace {

// One row of the list, the interface of the row object that the list made
// for it: it reads the store's record of that object's device whenever it
// is asked, wherever a sort has put the row.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit RowAccessible(CNetDisplayRow* row) : m_row(row) {}

    // Valid while the row object lives: a row whose device has just gone
    // still answers for the event that says so; its texts are empty then.
    bool isValid() const override { return !m_row.isNull(); }
    QObject* object() const override { return m_row.data(); }
    QWindow* window() const override { return m_row ? View().window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        // Asking Qt rather than building an interface here gives the reader the one Qt already
        // keeps for the list.
        return m_row ? QAccessible::queryAccessibleInterface(&View()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const DeviceRecord* record = Record();
        if (t != QAccessible::Name || !record)
            return {};
        return CNetDisplayAccessible::RowName(*record, View().m_showMac, View().m_showLeft, View().m_showRight);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!Record())
            return {};
        const QRect band = View().RowRect(Index());
        // RowRect is in the control's coordinates and readers work in screen coordinates. The band
        // is not clipped, so a row scrolled out of view reports a place outside the list.
        return QRect(View().mapToGlobal(band.topLeft()), band.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.focusable = true;
        // Leaves before View() is used, since m_row may be null here, and before an index of -1
        // could be compared with the selection.
        if (!Record()) {
            s.invalid = true;
            return s;
        }
        const int index = Index();
        s.selected = View().m_selected == index;
        // Rows never hold the keyboard focus themselves; the selected row stands for it while the
        // control has it.
        s.focused = s.selected && View().hasFocus();
        s.invisible = !View().isVisible();
        // A row showing even one pixel of its band counts as on screen. ClientRect leaves out the
        // scroll bar while that is shown.
        s.offscreen = !View().ClientRect().intersects(View().RowRect(index));
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the result is a void pointer, and the action base does not start where
        // the whole object does, so returning plain this would hand Qt the wrong address.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        return {setFocusAction(), pressAction(), showMenuAction()};
    }
    QString localizedActionDescription(const QString& name) const override
    {
        if (name == setFocusAction())
            return QStringLiteral("Selects the device and brings its row into view");
        if (name == pressAction())
            return QStringLiteral("Selects the device, as a click or a double click on its row does");
        if (name == showMenuAction())
            return QStringLiteral("Opens the device menu");
        return QAccessibleActionInterface::localizedActionDescription(name);
    }
    void doAction(const QString& name) override
    {
        if (!Record())
            return;
        if (name == setFocusAction())
            View().FocusRow(Index());
        else if (name == pressAction())
            View().SelectRow(Index());
        else if (name == showMenuAction())
            View().OpenRowMenu(Index());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Dereferences m_row, so callers test m_row or Record() first.
    CNetDisplay& View() const { return m_row->View(); }
    // The row's place now, -1 once its device has gone.
    int Index() const { return m_row ? View().IndexOfRow(*m_row) : -1; }
    // Null both when the row object is gone and when its device has left the list, so one test
    // covers both. The pointer is fetched afresh for each question and not kept.
    const DeviceRecord* Record() const
    {
        const int index = Index();
        return index < 0 ? nullptr : View().At(static_cast<std::uint32_t>(index));
    }

    // Turns null by itself when the list deletes the row object, so an interface that outlives it
    // can still be asked.
    QPointer<CNetDisplayRow> m_row;
};

// A device text as every other output shows it to a person: each byte one
// Latin-1 character, control characters (NUL too) as \xNN.
QString deviceLine(const std::string& bytes) { return printableText(deviceText(bytes)); }

// Every list and row gets its interface from the start, in any program
// that holds this file: a list made without the main window too.
void installAtStart() { CNetDisplayAccessible::Install(); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installAtStart)

CNetDisplayAccessible::CNetDisplayAccessible(CNetDisplay* view) : QAccessibleWidget(view, QAccessible::List) {}

void CNetDisplayAccessible::Install() { QAccessible::installFactory(&NetDisplayAccessibleFactory); }

// The cast holds because the constructor accepts nothing but a CNetDisplay.
CNetDisplay* CNetDisplayAccessible::View() const { return static_cast<CNetDisplay*>(widget()); }

QString CNetDisplayAccessible::RowName(const DeviceRecord& r, bool showMac, bool showLeft, bool showRight)
{
    QStringList parts{deviceLine(r.name), deviceLine(r.description), CNetDisplay::IpText(r)};
    if (showMac)
        parts << CNetDisplay::MacText(r);
    if (showLeft)
        parts << deviceLine(r.leftLabel) + QLatin1Char(' ') +
                     CNetDisplay::DurationText(r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds);
    if (showRight)
        parts << deviceLine(r.rightLabel) + QLatin1Char(' ') +
                     CNetDisplay::DurationText(r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds);
    // Empty parts are not dropped, so the number of separators depends on the flags alone: with
    // just showMac set there are four parts and three separators.
    return parts.join(QStringLiteral("; "));
}

QString CNetDisplayAccessible::ListName(std::uint32_t count)
{
    return count == 1 ? QStringLiteral("Device list, 1 device") : QStringLiteral("Device list, %1 devices").arg(count);
}

QString CNetDisplayAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name)
        return ListName(View()->m_count);
    return QAccessibleWidget::text(t);
}

QAccessible::State CNetDisplayAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = true;
    return s;
}

// Counts records, not row objects: those are made one at a time as child() asks for them.
int CNetDisplayAccessible::childCount() const { return static_cast<int>(View()->m_count); }

QAccessibleInterface* CNetDisplayAccessible::child(int index) const
{
    // An index without a row gives null here, which childAt and focusChild rely on when they pass
    // an index on unchecked.
    CNetDisplayRow* row = View()->AccessibleRow(index);
    return row ? QAccessible::queryAccessibleInterface(row) : nullptr;
}

int CNetDisplayAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // The interface may belong to any object, or to none; the cast then yields null and the answer
    // is -1. A row of another list is turned away by comparing views.
    const auto* row = child ? dynamic_cast<const CNetDisplayRow*>(child->object()) : nullptr;
    return row && &row->View() == View() ? View()->IndexOfRow(*row) : -1;
}

QAccessibleInterface* CNetDisplayAccessible::childAt(int x, int y) const
{
    // Readers give screen coordinates. A point on the scroll bar fails the client area test, and
    // one below the last row gets -1 from RowAt and so null from child().
    const QPoint at = View()->mapFromGlobal(QPoint(x, y));
    if (!View()->ClientRect().contains(at))
        return nullptr;
    return child(View()->RowAt(at.y()));
}

QAccessibleInterface* CNetDisplayAccessible::focusChild() const
{
    if (!View()->hasFocus())
        return nullptr;
    return child(View()->m_selected);
}

// Tests the object's real type and ignores the class name. Null for other objects lets Qt go on to
// its other factories; a returned interface belongs to Qt.
QAccessibleInterface* NetDisplayAccessibleFactory(const QString&, QObject* object)
{
    if (auto* view = dynamic_cast<CNetDisplay*>(object))
        return new CNetDisplayAccessible(view);
    if (auto* row = dynamic_cast<CNetDisplayRow*>(object))
        return new RowAccessible(row);
    return nullptr;
}
