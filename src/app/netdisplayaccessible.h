// The device list as screen readers see it: a list whose children are the
// store's rows, each named by the texts the row shows. Built on the records,
// not on pixels, so a reader hears exactly what a sighted user reads.
//
// The list is painted by one widget, so Qt's own interfaces see one opaque
// object; the factory below hands out this interface for CNetDisplay instead.
// The view calls Sync() whenever its rows, selection or focus may have
// changed, and the interface sends the events a reader announces: rows added
// and removed, names changed by a sort or a column switched on, selection
// and focus moved.
#pragma once

#include <QAccessibleWidget>
#include <QString>

#include <cstdint>
#include <map>

class CNetDisplay;
class QAccessibleInterface;
struct DeviceRecord;

class CNetDisplayAccessible : public QAccessibleWidget {
public:
    explicit CNetDisplayAccessible(CNetDisplay* view);
    ~CNetDisplayAccessible() override;

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // Sends the events for what changed since the last call.
    void Sync();

    CNetDisplay* View() const;

    // What a row says: name, description, address, MAC when shown, each
    // duration with its caption, in the order the row shows them. Device
    // texts keep no control character: those are written as \xNN, as
    // tavrel-cli writes them to a terminal.
    static QString RowName(const DeviceRecord& record, bool showMac, bool showLeft, bool showRight);
    // "Device list, 12 devices"
    static QString ListName(std::uint32_t count);

private:
    // The row interfaces handed out so far, by index; registered with
    // QAccessible, which owns them until they are deleted here.
    mutable std::map<int, QAccessible::Id> m_rows;
    // What the last Sync saw.
    int m_syncedCount = 0;
    int m_syncedSelected = -1;
    bool m_syncedFocus = false;
    std::map<int, QString> m_syncedNames;
};

// Hands out CNetDisplayAccessible for every CNetDisplay; installed once by
// the first list that is made.
QAccessibleInterface* NetDisplayAccessibleFactory(const QString& className, QObject* object);
