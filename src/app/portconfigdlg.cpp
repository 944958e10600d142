/*
 * Runs the dialog that edits the shared state's list of ports. Opening it copies the ports into a
 * list widget; Add and Remove change that widget alone, and OK writes its contents back before the
 * dialog closes. Add and OK both read the edit box first, so a box without a number stops either.
 * A port's text identifies its item in the list, while the number itself travels in the item's
 * user data.
 */
#include "portconfigdlg.h"

#include "msgbox.h"
#include "resource.h"
#include "sharedstate.h"

#include <QLineEdit>
#include <QListWidget>

#include <algorithm>
#include <limits>

namespace {

// The edit box is read into a buffer of 64 characters, terminator included.
constexpr int MaxEditText = 63;
// Both ends are accepted: OnAdd refuses 1023 and 65536.
constexpr std::uint32_t LowestPort = 1024;
constexpr std::uint32_t HighestPort = 65535;

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

}  // namespace

// Reads the number at the start of the text and ignores what follows it: " 8080x" gives 8080,
// while "x8080", a lone sign or an empty text gives nothing.
std::optional<std::uint32_t> ScanUnsigned(const QString& text)
{
    constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::uint64_t value = 0;
    const qsizetype firstDigit = i;
    // Capping at 4294967296, one above the largest result, keeps the next multiplication within 64
    // bits however many digits come, and still marks the overflow for the test below.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(value * 10 + static_cast<std::uint64_t>(text[i].unicode() - u'0'), largest + 1);
    if (i == firstDigit)
        return std::nullopt;
    // Too large and negative numbers both become 4294967295, which OnAdd's range test refuses;
    // "-0" stays 0.
    if (value > largest || (negative && value != 0))
        return static_cast<std::uint32_t>(largest);
    return static_cast<std::uint32_t>(value);
}

// Prints the value as signed: 4294967295 reads "-1", while ports up to 65535 look as usual.
QString PortText(std::uint32_t port) { return QString::number(static_cast<std::int32_t>(port)); }

CPortConfigDlg::CPortConfigDlg(CSharedState& state, QWidget* parent)
    : CDialog(PortConfigTemplate, parent), m_state(state)
{
}

// False fills the box from m_nPort, true reads it back. Either way m_lstPorts is set first, so
// this must run before the list is used. On failure m_nPort keeps its old value.
bool CPortConfigDlg::DoDataExchange(bool saveAndValidate)
{
    m_lstPorts = item<QListWidget>(IDC_PORT_LIST);
    auto* edit = item<QLineEdit>(IDC_PORT_EDIT);
    if (!saveAndValidate) {
        edit->setText(QString::number(m_nPort));
        return true;
    }
    const std::optional<std::uint32_t> value = ScanUnsigned(edit->text().left(MaxEditText));
    if (!value) {
        platform::MessageBox(QStringLiteral("Enter a positive integer."));
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
        return false;
    }
    m_nPort = *value;
    return true;
}

bool CPortConfigDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    DoDataExchange(false);
    // Stops at MaxPorts even if the stored count is larger.
    for (std::uint32_t i = 0; i < m_state.m_nPortCount && i < MaxPorts; ++i)
        AddPortToList(m_state.m_ports[i]);
    return true;
}

void CPortConfigDlg::OnCommand(int id, int notifyCode)
{
    if (notifyCode != platform::BN_CLICKED)
        return;
    switch (id) {
    case IDC_PORT_ADD: OnAdd(); break;
    case IDC_PORT_REMOVE: OnRemove(); break;
    default: break;
    }
}

void CPortConfigDlg::AddPortToList(std::uint32_t port)
{
    const QString text = PortText(port);
    m_lstPorts->addItem(text);
    // The sorted list box decides where the new item stands; find it again by its text.
    for (int row = 0; row < m_lstPorts->count(); ++row) {
        QListWidgetItem* entry = m_lstPorts->item(row);
        if (entry->text() == text) {
            // OnOK reads the port from here, so it never has to parse the text.
            entry->setData(Qt::UserRole, port);
            return;
        }
    }
    platform::MessageBox(QStringLiteral("LB_ERR when adding port to list box"));
}

void CPortConfigDlg::OnAdd()
{
    // A box without a number has already been reported; testing the previous
    // value instead would only add a second, confusing message.
    if (!DoDataExchange(true))
        return;
    // Tested first, so a full list is reported even for a duplicate or invalid port.
    if (static_cast<unsigned>(m_lstPorts->count()) + 1 > MaxPorts) {
        platform::MessageBox(QStringLiteral("Error: Exceeded Maximum Number of Ports"));
        return;
    }
    const QString text = PortText(m_nPort);
    for (int row = 0; row < m_lstPorts->count(); ++row) {
        // Different numbers never share a text, so this compares ports: "08080" was read as 8080
        // and matches an existing 8080.
        if (m_lstPorts->item(row)->text() == text) {
            platform::MessageBox(QStringLiteral("Error: Duplicate Port"));
            return;
        }
    }
    if (m_nPort < LowestPort || m_nPort > HighestPort) {
        platform::MessageBox(QStringLiteral("Error: Invalid Port ( 1024 >= port >= 65535)"));
        return;
    }
    AddPortToList(m_nPort);
}

void CPortConfigDlg::OnRemove()
{
    const QList<QListWidgetItem*> selected = m_lstPorts->selectedItems();
    if (selected.isEmpty()) {
        platform::MessageBox(QStringLiteral("Please select a port to remove"));
        return;
    }
    // Deleting an item also takes it out of its list widget. Clearing the selection afterwards
    // makes the next removal need a fresh choice.
    delete selected.front();
    m_lstPorts->clearSelection();
}

void CPortConfigDlg::OnOK()
{
    // Only a dialog that really closes may change the application's list: a
    // refused OK followed by Cancel leaves it as it was.
    if (!DoDataExchange(true))
        return;
    // Ports are stored in the order the list shows. A number left in the box is not among them
    // unless Add put it there.
    const int count = std::min(m_lstPorts->count(), static_cast<int>(MaxPorts));
    m_state.m_nPortCount = static_cast<std::uint32_t>(count);
    for (int row = 0; row < count; ++row)
        m_state.m_ports[row] = m_lstPorts->item(row)->data(Qt::UserRole).toUInt();
    EndDialog(platform::IDOK);
}
