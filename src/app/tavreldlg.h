// The main window (the program's whole run is its modal loop) and the About box.
#pragma once

#include "dialogs.h"
#include "listexport.h"
#include "netdisplay.h"

#include <QIcon>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

class CSearchDlg;
class CSharedState;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;

namespace platform {
class UdpEndpoint;
}

class CAboutDlg : public platform::CDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

class CTavrelDlg : public platform::CDialog {
public:
    // The main window of the application whose state and endpoint these
    // are; it hands each dialog it opens what that dialog uses. Both
    // outlive the window.
    CTavrelDlg(CSharedState& state, platform::UdpEndpoint& endpoint, QWidget* parent = nullptr);

    CNetDisplay m_display;
    QComboBox* m_cmbSortBy = nullptr;
    QCheckBox* m_chkShowRight = nullptr;
    QCheckBox* m_chkShowLeft = nullptr;
    std::int32_t m_nSortBy = -1;
    QIcon m_hIcon;

    void OnAddEntry();
    void OnClear();
    void OnSearch();
    void OnShowMac();
    void OnShowLeft();
    void OnShowRight();
    void OnSortByChanged();
    void OnConfigure();
    void OnAssignIp();
    void OnWebBrowser();
    void OnHyperterminal();
    void OnBootloader();
    // The selected row's address, MAC (aa:bb:cc:dd:ee:ff) or whole row
    // (RowText) to the clipboard, as text alone; nothing without a selection.
    void OnCopyIp();
    void OnCopyMac();
    void OnCopyRow();
    // Save List As: the list, in its order, as csv or JSON Lines.
    void OnSaveList();
    // The search dialog of OnSearch, given the list, the endpoint and the
    // shared state, and followed for what it tells this window.
    std::unique_ptr<CSearchDlg> NewSearchDlg();
    // A device's captions name check boxes 1007 and 1008 ("Show " and the
    // caption) and the first two Sort By items; the selected item stays
    // m_nSortBy's. Controls whose text is already that are left alone.
    void ShowColumnLabels(const QString& left, const QString& right);
    // The note above the list that the last search found `more` devices
    // than the list could take; 0 takes it away.
    void ShowListFullNote(std::size_t more);
    // Window-menu commands; AboutBoxCommand opens the About box.
    void OnSysCommand(int id);
    // Our window menu: the window manager's own cannot be extended on Linux.
    QMenu* SystemMenu() const { return m_systemMenu; }
    // The commands on a device, then the window menu's own items: opened by a
    // right click on a row (which selects it), or by the Menu key or
    // Shift+F10 while a row is selected.
    QMenu* DeviceMenu() const { return m_deviceMenu; }
    // The menu the keyboard opens: the device menu for the selected row, the
    // window menu without a selection. Returns the menu it opened.
    QMenu* OnContextMenuKey();

    // The file chooser of OnBootloader; tests replace it. Empty: cancelled.
    std::function<QString()> m_chooseImageFile;
    // The file chooser of OnSaveList; tests replace it. Nothing: cancelled.
    std::function<std::optional<ListFileChoice>()> m_chooseListFile;

protected:
    bool OnInitDialog() override;
    void OnCommand(int id, int notifyCode) override;
    QWidget* CreateCustomControl(const platform::ControlTemplate& ctl) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CSharedState& m_state;
    platform::UdpEndpoint& m_endpoint;

    void BuildDeviceMenu();
    // The selected row's record; null without a selection.
    const DeviceRecord* Selected() const;
    // --service: the template's hidden controls, shown where it puts them.
    void ShowServiceControls();

    QMenu* m_systemMenu = nullptr;
    QMenu* m_deviceMenu = nullptr;
    QLabel* m_listFullNote = nullptr;
};

// The program's icon, drawn here rather than shipped as an image.
QIcon TavrelIcon();
