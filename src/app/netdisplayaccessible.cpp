#include "netdisplayaccessible.h"

#include "founddevice.h"
#include "netdisplay.h"

#include <QAccessibleActionInterface>
#include <QPointer>
#include <QWindow>

namespace {

// One row of the list. It has no QObject of its own: it names the view and
// an index, and reads the store's record at that index whenever it is asked.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowAccessible(CNetDisplay* view, int index) : m_view(view), m_index(index) {}

    // Valid while the list exists: a row that has just gone still answers for
    // the event that says so; its texts are empty then.
    bool isValid() const override { return !m_view.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        return m_view ? m_view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const DeviceRecord* record = Record();
        if (t != QAccessible::Name || !record)
            return {};
        return CNetDisplayAccessible::RowName(*record, m_view->m_showMac, m_view->m_showLeft, m_view->m_showRight);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!Record())
            return {};
        return QRect(m_view->mapToGlobal(m_view->RowRect(m_index).topLeft()), m_view->RowRect(m_index).size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.focusable = true;
        if (!Record()) {
            s.invalid = true;
            return s;
        }
        s.selected = m_view->m_selected == m_index;
        s.focused = s.selected && m_view->hasFocus();
        const QRect band = m_view->RowRect(m_index);
        s.invisible = !m_view->isVisible();
        s.offscreen = !m_view->ClientRect().intersects(band);
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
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
            m_view->FocusRow(m_index);
        else if (name == pressAction())
            m_view->SelectRow(m_index);
        else if (name == showMenuAction())
            m_view->OpenRowMenu(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    int Index() const { return m_index; }
    const DeviceRecord* Record() const
    {
        if (!m_view || m_index < 0 || static_cast<std::uint32_t>(m_index) >= m_view->m_count)
            return nullptr;
        return m_view->At(static_cast<std::uint32_t>(m_index));
    }

private:
    QPointer<CNetDisplay> m_view;
    int m_index;
};

// A device text as every other output shows it to a person: each byte one
// Latin-1 character, control characters (NUL too) as \xNN.
QString deviceLine(const std::string& bytes) { return printableText(deviceText(bytes)); }

void send(QAccessibleEvent&& event) { QAccessible::updateAccessibility(&event); }

}  // namespace

CNetDisplayAccessible::CNetDisplayAccessible(CNetDisplay* view) : QAccessibleWidget(view, QAccessible::List)
{
    m_syncedCount = static_cast<int>(view->m_count);
    m_syncedSelected = view->m_selected;
    m_syncedFocus = view->hasFocus();
}

CNetDisplayAccessible::~CNetDisplayAccessible()
{
    for (const auto& [index, id] : m_rows)
        QAccessible::deleteAccessibleInterface(id);
}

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

int CNetDisplayAccessible::childCount() const { return static_cast<int>(View()->m_count); }

QAccessibleInterface* CNetDisplayAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    if (const auto it = m_rows.find(index); it != m_rows.end())
        return QAccessible::accessibleInterface(it->second);
    auto* row = new RowAccessible(View(), index);
    m_rows[index] = QAccessible::registerAccessibleInterface(row);
    return row;
}

int CNetDisplayAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    for (const auto& [index, id] : m_rows)
        if (QAccessible::accessibleInterface(id) == child)
            return index < childCount() ? index : -1;
    return -1;
}

QAccessibleInterface* CNetDisplayAccessible::childAt(int x, int y) const
{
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

void CNetDisplayAccessible::Sync()
{
    CNetDisplay* view = View();
    const int count = static_cast<int>(view->m_count);
    const int selected = view->m_selected >= 0 && view->m_selected < count ? view->m_selected : -1;
    const bool focus = view->hasFocus();
    // Without a reader on the bus nothing is sent, and no row is named: a
    // burst of answers costs nothing here.
    const bool listening = QAccessible::isActive();

    // Rows gone: said while their interfaces still answer, then dropped.
    for (auto it = m_rows.lower_bound(count); it != m_rows.end();) {
        if (QAccessibleInterface* row = QAccessible::accessibleInterface(it->second); row && listening)
            send(QAccessibleEvent(row, QAccessible::ObjectDestroyed));
        QAccessible::deleteAccessibleInterface(it->second);
        it = m_rows.erase(it);
    }
    if (!listening) {
        m_syncedNames.clear();
        m_syncedCount = count;
        m_syncedSelected = selected;
        m_syncedFocus = focus;
        return;
    }

    if (count > m_syncedCount) {
        // Rows added: each is announced to the list's readers, and as rows
        // inserted into the list's model.
        QAccessibleTableModelChangeEvent inserted(view, QAccessibleTableModelChangeEvent::RowsInserted);
        inserted.setFirstRow(m_syncedCount);
        inserted.setLastRow(count - 1);
        QAccessible::updateAccessibility(&inserted);
        for (int i = m_syncedCount; i < count; ++i) {
            QAccessibleEvent created(view, QAccessible::ObjectCreated);
            created.setChild(i);
            QAccessible::updateAccessibility(&created);
        }
    } else if (count < m_syncedCount) {
        QAccessibleTableModelChangeEvent removed(view, QAccessibleTableModelChangeEvent::RowsRemoved);
        removed.setFirstRow(count);
        removed.setLastRow(m_syncedCount - 1);
        QAccessible::updateAccessibility(&removed);
    }
    if (count != m_syncedCount)
        send(QAccessibleEvent(view, QAccessible::NameChanged));

    // Rows whose texts changed (a sort, a column shown); a row's first name
    // is only noted.
    std::map<int, QString> names;
    for (const auto& [index, id] : m_rows) {
        QAccessibleInterface* row = QAccessible::accessibleInterface(id);
        if (!row)
            continue;
        const QString name = row->text(QAccessible::Name);
        const auto seen = m_syncedNames.find(index);
        if (seen != m_syncedNames.end() && seen->second != name)
            send(QAccessibleEvent(row, QAccessible::NameChanged));
        names[index] = name;
    }
    m_syncedNames = std::move(names);

    if (selected != m_syncedSelected) {
        if (m_syncedSelected >= 0 && m_syncedSelected < count)
            if (QAccessibleInterface* old = child(m_syncedSelected))
                send(QAccessibleEvent(old, QAccessible::SelectionRemove));
        if (selected >= 0)
            send(QAccessibleEvent(child(selected), QAccessible::Selection));
    }
    if (focus && selected >= 0 && (selected != m_syncedSelected || !m_syncedFocus))
        send(QAccessibleEvent(child(selected), QAccessible::Focus));

    m_syncedCount = count;
    m_syncedSelected = selected;
    m_syncedFocus = focus;
}

QAccessibleInterface* NetDisplayAccessibleFactory(const QString&, QObject* object)
{
    if (auto* view = dynamic_cast<CNetDisplay*>(object))
        return new CNetDisplayAccessible(view);
    return nullptr;
}
