// The device list as screen readers see it: a list whose children are the
// store's rows, each named by the texts the row shows. Built on the records,
// not on pixels, so a reader hears exactly what a sighted user reads.
//
// The list is painted by one widget, so Qt's own interfaces see one opaque
// object; the factory below hands out this interface for CNetDisplay, and
// one for each row object the list makes (netdisplayrow.h), instead. They
// only read the list: the list itself tells readers what changes.
#pragma once

#include <QAccessibleWidget>
#include <QString>

#include <cstdint>

class CNetDisplay;
class QAccessibleInterface;
struct DeviceRecord;

class CNetDisplayAccessible : public QAccessibleWidget {
public:
    explicit CNetDisplayAccessible(CNetDisplay* view);

    // Puts the factory below in place, once however often it is asked. It is
    // in place anyway as QApplication starts in a program that holds this
    // file; the main window asks for it, which keeps the file in the program.
    static void Install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    CNetDisplay* View() const;

    // What a row says: name, description, address, MAC when shown, each
    // duration with its caption, in the order the row shows them. Device
    // texts keep no control character: those are written as \xNN, as
    // tavrel-cli writes them to a terminal.
    static QString RowName(const DeviceRecord& record, bool showMac, bool showLeft, bool showRight);
    // "Device list, 12 devices"
    static QString ListName(std::uint32_t count);
};

// Hands out CNetDisplayAccessible for every CNetDisplay and a row's
// interface for every CNetDisplayRow.
QAccessibleInterface* NetDisplayAccessibleFactory(const QString& className, QObject* object);
