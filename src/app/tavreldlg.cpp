#include "tavreldlg.h"

#include "assigndlg.h"
#include "launcher.h"
#include "msgbox.h"
#include "netdisplayaccessible.h"
#include "portconfigdlg.h"
#include "quicklaunch.h"
#include "resource.h"
#include "searchdlg.h"
#include "sharedstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(AboutTemplate, parent) { setWindowIcon(TavrelIcon()); }

bool CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The template gives the picture 20 by 20 dialog units, which toPixels turns into pixels.
    // Passing the label's own pixel ratio has the icon drawn at full resolution on a scaled
    // screen.
    if (auto* picture = item<QLabel>(IDI_ABOUT))
        picture->setPixmap(TavrelIcon().pixmap(toPixels(0, 0, 20, 20).size(), picture->devicePixelRatioF()));
    return true;
}

CTavrelDlg::CTavrelDlg(CSharedState& state, platform::UdpEndpoint& endpoint, QWidget* parent)
    : CDialog(MainTemplate, parent), m_hIcon(TavrelIcon()), m_state(state), m_endpoint(endpoint)
{
    // Screen readers read the list through an interface of its own.
    CNetDisplayAccessible::Install();
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
}

QWidget* CTavrelDlg::CreateCustomControl(const platform::ControlTemplate& ctl)
{
    // Both the id and the class name have to match. The widget handed out is a member of this
    // dialog, so it must not be deleted by its parent: as a member it is destroyed before the
    // QWidget base, and takes itself off the parent's child list then.
    if (ctl.id == CNetDisplay::ControlId && qstrcmp(ctl.className, CNetDisplay::WindowClassName) == 0)
        return &m_display;
    return nullptr;
}

bool CTavrelDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_cmbSortBy = item<QComboBox>(IDC_SORT_BY);
    m_chkShowRight = item<QCheckBox>(IDC_SHOW_RIGHT);
    m_chkShowLeft = item<QCheckBox>(IDC_SHOW_LEFT);
    m_listFullNote = item<QLabel>(IDC_LIST_FULL);

    const QString strAboutMenu = QString::fromLatin1(StrAboutMenu);
    m_systemMenu = new QMenu(this);
    // Its key works wherever the window is active: the action is the window's too.
    QAction* save = m_systemMenu->addAction(QStringLiteral("&Save List As..."), this, &CTavrelDlg::OnSaveList);
    save->setShortcut(QKeySequence::Save);
    addAction(save);
    m_systemMenu->addSeparator();
    m_systemMenu->addAction(QStringLiteral("Mi&nimize"), this, &QWidget::showMinimized);
    m_systemMenu->addAction(QStringLiteral("&Close"), this, [this] { OnCancel(); });
    if (!strAboutMenu.isEmpty()) {
        m_systemMenu->addSeparator();
        m_systemMenu->addAction(strAboutMenu, this, [this] { OnSysCommand(AboutBoxCommand); });
    }
    auto* menuKey = new QShortcut(QKeySequence(QStringLiteral("Alt+Space")), this);
    connect(menuKey, &QShortcut::activated, this, [this] { m_systemMenu->popup(mapToGlobal(QPoint(0, 0))); });
    BuildDeviceMenu();
    // A screen reader's "show menu" on a row: the same menu the Menu key
    // opens, with its first item active, so that the reader says where it is.
    m_display.m_openRowMenu = [this] {
        QMenu* menu = OnContextMenuKey();
        if (!menu->actions().isEmpty())
            menu->setActiveAction(menu->actions().constFirst());
    };
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* contextKey = new QShortcut(key, this);
        connect(contextKey, &QShortcut::activated, this, &CTavrelDlg::OnContextMenuKey);
    }
    if (m_state.m_bServiceMode)
        ShowServiceControls();

    setWindowIcon(m_hIcon);
    m_state.m_pMainDlg = this;

    m_display.m_showMac = false;
    item<QCheckBox>(IDC_SHOW_MAC)->setChecked(false);
    m_display.m_showLeft = true;
    m_chkShowLeft->setChecked(true);
    m_display.m_showRight = true;
    m_chkShowRight->setChecked(true);

    m_nSortBy = SortNone;
    m_display.m_sortMode = SortNone;
    m_display.Refresh();
    m_cmbSortBy->setCurrentIndex(m_nSortBy);
    return true;
}

void CTavrelDlg::BuildDeviceMenu()
{
    // Each item is the command of a hidden button, sent as that button sends it.
    struct Item {
        const char* text;
        int id;
    };
    static constexpr Item devices[] = {
        {"Assign &IP Address...", IDC_ASSIGN_IP},
        {"Open &Web Page", IDC_WEB_BROWSER},
        {"&Telnet", IDC_HYPERTERMINAL},
        {"&Upload Firmware...", IDC_BOOTLOADER},
    };
    m_deviceMenu = new QMenu(this);
    for (const Item& it : devices)
        m_deviceMenu->addAction(QString::fromLatin1(it.text), this,
                                [this, id = it.id] { OnCommand(id, platform::BN_CLICKED); });
    m_deviceMenu->addSeparator();
    m_deviceMenu->addAction(QStringLiteral("Configure &Ports..."), this,
                            [this] { OnCommand(IDC_CONFIGURE, platform::BN_CLICKED); });
    m_deviceMenu->addSeparator();
    m_deviceMenu->addAction(QStringLiteral("Copy IP A&ddress"), this, &CTavrelDlg::OnCopyIp);
    m_deviceMenu->addAction(QStringLiteral("Copy &MAC Address"), this, &CTavrelDlg::OnCopyMac);
    // Ctrl+C copies the selected row wherever the window is active: nothing
    // else in it has text to copy.
    QAction* copyRow = m_deviceMenu->addAction(QStringLiteral("Copy &Row"), this, &CTavrelDlg::OnCopyRow);
    copyRow->setShortcut(QKeySequence::Copy);
    addAction(copyRow);
    m_deviceMenu->addSeparator();
    // The actions are shared, not copied: m_systemMenu still owns them, and a change to one shows
    // in both menus. An item added to the window menu after this point would not appear here.
    m_deviceMenu->addActions(m_systemMenu->actions());
}

void CTavrelDlg::ShowServiceControls()
{
    // The template's index is also the index ControlAt takes. The test is on the style and not on
    // a list of ids, so a control added to the template as Hidden is shown here with no further
    // change.
    for (std::size_t i = 0; i < m_template.controls.size(); ++i) {
        if (!(m_template.controls[i].style & platform::Hidden))
            continue;
        if (QWidget* control = ControlAt(i))
            control->setHidden(false);
    }
}

void CTavrelDlg::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() != QContextMenuEvent::Mouse) {
        OnContextMenuKey();
        return;
    }
    // A right click on a row selects it, as a left click there would.
    const QPoint at = m_display.mapFrom(this, event->pos());
    // The rectangle is tested as well because RowAt gets only the y: a click beside the list,
    // level with a row, would otherwise select that row. A negative answer means no row there, and
    // the window menu opens instead.
    if (m_display.isVisible() && m_display.ClientRect().contains(at) && m_display.RowAt(at.y()) >= 0) {
        m_display.OnLButtonUp(at.y());
        m_deviceMenu->popup(event->globalPos());
        return;
    }
    m_systemMenu->popup(event->globalPos());
}

QMenu* CTavrelDlg::OnContextMenuKey()
{
    if (!m_display.HasSelection()) {
        m_systemMenu->popup(mapToGlobal(QPoint(0, 0)));
        return m_systemMenu;
    }
    // Beside the selected row when it is in view, else at the list's corner.
    const int row = m_display.m_selected - m_display.GetScrollPos();
    QPoint at(2, 2);
    // The row is counted from the first one in view. With row 12 selected and the list scrolled to
    // 10 it is 2, and the menu opens two and a half row heights, plus 2 pixels, below the list's
    // top. A row scrolled out of view is negative or not below RowsInView, and keeps the corner.
    if (row >= 0 && row < m_display.RowsInView())
        at = QPoint(20, 2 + row * CNetDisplay::RowHeight + CNetDisplay::RowHeight / 2);
    m_deviceMenu->popup(m_display.mapToGlobal(at));
    return m_deviceMenu;
}

void CTavrelDlg::OnSysCommand(int id)
{
    // Windows keeps the low four bits of a system command for itself, so they are masked off
    // before the comparison. AboutBoxCommand must have those bits clear, or nothing would match.
    if ((id & 0xFFF0) == AboutBoxCommand) {
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
    }
}

// The notification code is not looked at: whatever a control sends with one of these ids runs the
// handler. IDOK and IDCANCEL are not among them and do nothing here.
void CTavrelDlg::OnCommand(int id, int)
{
    switch (id) {
    case IDC_ADD_ENTRY: OnAddEntry(); break;
    case IDC_CLEAR: OnClear(); break;
    case IDC_SEARCH: OnSearch(); break;
    case IDC_SHOW_MAC: OnShowMac(); break;
    case IDC_SHOW_LEFT: OnShowLeft(); break;
    case IDC_SHOW_RIGHT: OnShowRight(); break;
    case IDC_SORT_BY: OnSortByChanged(); break;
    case IDC_CONFIGURE: OnConfigure(); break;
    case IDC_ASSIGN_IP: OnAssignIp(); break;
    case IDC_WEB_BROWSER: OnWebBrowser(); break;
    case IDC_BOOTLOADER: OnBootloader(); break;
    case IDC_HYPERTERMINAL: OnHyperterminal(); break;
    default: break;
    }
}

// Adds a sample device. Only the status differs from one call to the next; the MAC, address, texts
// and times are the same each time.
void CTavrelDlg::OnAddEntry()
{
    static std::uint8_t status = 0;  // kept for the program's life
    ++status;
    // The status runs 1, 2, 255; the next increment wraps the byte to 0, and it goes on with 1, 2,
    // 255 again.
    if (status == 3)
        status = 255;

    DeviceRecord entry;
    entry.status = status;
    entry.leftDays = 5;
    entry.leftHours = 20;
    entry.leftMinutes = 15;
    entry.leftSeconds = 21;
    entry.rightDays = 1;
    entry.rightHours = 0;
    entry.rightMinutes = 0;
    entry.rightSeconds = 3;
    entry.mac = {25, 25, 25, 25, 25, 25};
    entry.ip = {25, 25, 255, 25};
    entry.port = static_cast<std::uint16_t>(DefaultDevicePort);
    entry.extra = {25, 25, 255, 25, 25, 25, 255, 25};
    entry.name = "Unknown Device";
    entry.description = "Unknown Description";
    entry.leftLabel = "Event1:";
    entry.rightLabel = "Event2:";
    m_display.AddDevice(entry);
}

void CTavrelDlg::OnClear() { m_display.ClearDevices(); }

std::unique_ptr<CSearchDlg> CTavrelDlg::NewSearchDlg()
{
    auto dlg = std::make_unique<CSearchDlg>(m_state, m_endpoint, m_display, this);
    connect(dlg.get(), &CSearchDlg::captionsFound, this, &CTavrelDlg::ShowColumnLabels);
    connect(dlg.get(), &CSearchDlg::listFull, this, &CTavrelDlg::ShowListFullNote);
    return dlg;
}

void CTavrelDlg::OnSearch()
{
    const std::unique_ptr<CSearchDlg> dlg = NewSearchDlg();
    m_display.ClearDevices();
    ShowListFullNote(0);
    dlg->DoModal();
}

void CTavrelDlg::ShowColumnLabels(const QString& left, const QString& right)
{
    // A family of devices sends the same captions in every reply, so the
    // controls are touched only when a text really changes; the check
    // states stay the user's either way.
    const QString showLeft = QStringLiteral("Show ") + left;
    const QString showRight = QStringLiteral("Show ") + right;
    if (m_chkShowLeft->text() != showLeft)
        m_chkShowLeft->setText(showLeft);
    if (m_chkShowRight->text() != showRight)
        m_chkShowRight->setText(showRight);

    const QStringList items{left, right, QStringLiteral("IP Address"), QStringLiteral("Unsorted")};
    bool same = m_cmbSortBy->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = m_cmbSortBy->itemText(i) == items[i];
    if (!same) {
        m_cmbSortBy->clear();
        m_cmbSortBy->addItems(items);
    }
    // The selected item is m_nSortBy's, rebuilt or not.
    if (!same || m_cmbSortBy->currentIndex() != m_nSortBy)
        m_cmbSortBy->setCurrentIndex(m_nSortBy);
}

void CTavrelDlg::ShowListFullNote(std::size_t more)
{
    // The new text is compared with the label's, so repeated calls with one count leave the label
    // alone. A call before OnInitDialog has found the label does nothing.
    const QString text = more == 0 ? QString()
                                   : QStringLiteral("The list is full: %1 more devices answered the last search; "
                                                    "tavrel-cli search lists them all.")
                                         .arg(more);
    // Empty, the label draws nothing: the window looks as it always has.
    if (m_listFullNote && m_listFullNote->text() != text)
        m_listFullNote->setText(text);
}

void CTavrelDlg::OnShowMac()
{
    m_display.m_showMac = item<QCheckBox>(IDC_SHOW_MAC)->isChecked();
    m_display.Refresh();
}

void CTavrelDlg::OnShowLeft()
{
    m_display.m_showLeft = m_chkShowLeft->isChecked();
    m_display.Refresh();
}

void CTavrelDlg::OnShowRight()
{
    m_display.m_showRight = m_chkShowRight->isChecked();
    m_display.Refresh();
}

void CTavrelDlg::OnSortByChanged()
{
    m_nSortBy = m_cmbSortBy->currentIndex();
    m_display.m_sortMode = m_nSortBy;
    m_display.Refresh();
}

void CTavrelDlg::OnConfigure()
{
    CPortConfigDlg pc_dlg(m_state, this);
    pc_dlg.DoModal();
}

void CTavrelDlg::OnAssignIp()
{
    if (!m_display.HasSelection())
        return;
    CAssignDlg dlg(m_state, m_endpoint, m_display, this);
    dlg.DoModal();
}

namespace {

// The tools' common first step: the selected device's address, or the
// request to select one.
bool SelectedIp(const CNetDisplay& display, IpBytes& IP)
{
    if (!display.HasSelection()) {
        platform::MessageBox(QStringLiteral("Please select an embedded system first."));
        return false;
    }
    display.GetSelectedIp(IP.data());
    return true;
}

}  // namespace

void CTavrelDlg::OnWebBrowser()
{
    IpBytes IP{};
    if (!SelectedIp(m_display, IP))
        return;
    platform::WinExec(WebBrowserLaunch(IP));
}

void CTavrelDlg::OnHyperterminal()
{
    IpBytes IP{};
    if (!SelectedIp(m_display, IP))
        return;
    platform::WinExec(HyperterminalLaunch(IP));
}

void CTavrelDlg::OnBootloader()
{
    IpBytes IP{};
    if (!SelectedIp(m_display, IP))
        return;
    // The address was copied before the chooser opens, so the upload goes to the device selected
    // at that moment, even if the selection changes meanwhile.
    const QString input_file_name = m_chooseImageFile ? m_chooseImageFile() : ChooseImageFile(this);
    if (input_file_name.isEmpty())
        return;
    platform::WinExec(BootloaderLaunch(IP, input_file_name));
}

namespace {

// Text alone, so that a paste gives exactly these characters.
void CopyText(const QString& text) { QApplication::clipboard()->setText(text); }

}  // namespace

const DeviceRecord* CTavrelDlg::Selected() const
{
    // The cast relies on the HasSelection test before it: a negative m_selected would turn into a
    // huge index.
    return m_display.HasSelection() ? m_display.At(static_cast<std::uint32_t>(m_display.m_selected)) : nullptr;
}

void CTavrelDlg::OnCopyIp()
{
    if (const DeviceRecord* r = Selected())
        CopyText(ipText(r->ip));
}

void CTavrelDlg::OnCopyMac()
{
    if (const DeviceRecord* r = Selected())
        CopyText(macText(r->mac));
}

void CTavrelDlg::OnCopyRow()
{
    if (const DeviceRecord* r = Selected())
        CopyText(RowText(*r));
}

void CTavrelDlg::OnSaveList()
{
    const std::optional<ListFileChoice> choice = m_chooseListFile ? m_chooseListFile() : ChooseListFile(this);
    if (!choice)
        return;
    const QString reason = SaveDeviceList(m_display, choice->path, choice->format);
    // One arg call with both texts fills the two places in a single pass, so a path that itself
    // contains %2 is shown as it is.
    if (!reason.isEmpty())
        platform::MessageBox(
            QStringLiteral("Cannot save the list to %1: %2").arg(QDir::toNativeSeparators(choice->path), reason));
}
