// What the lab's window drivers share: where a row of the main window's list
// is, the popup menu on screen, and a menu's item by its text.
#pragma once

#include "netdisplay.h"
#include "tavreldlg.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

// A point of the main window inside row `row` of the unscrolled list.
inline QPoint rowPoint(const CTavrelDlg& main, int row)
{
    return main.m_display.mapTo(&main, QPoint(150, 2 + row * CNetDisplay::RowHeight + 30));
}

// The popup menu that is open, if any.
inline QMenu* openMenu()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
            return menu;
    return nullptr;
}

// The item of `menu` whose text, without its mnemonic marker, is `text`.
inline QAction* menuItem(const QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions())
        if (a->text().remove(QLatin1Char('&')) == text)
            return a;
    return nullptr;
}
