// Edits the list of remote UDP ports that every search sends to, the one of
// the shared state it is given. The dialog works on a copy in its list box
// and writes it back only when it closes with OK.
#pragma once

#include "dialogs.h"

#include <QString>

#include <cstdint>
#include <optional>

class CSharedState;
class QListWidget;

class CPortConfigDlg : public platform::CDialog {
public:
    // Edits the port list of `state`, which outlives the dialog.
    explicit CPortConfigDlg(CSharedState& state, QWidget* parent = nullptr);

    // Adds a port to the list box at its sorted place; the item's data is the port.
    void AddPortToList(std::uint32_t port);
    void OnAdd();
    void OnRemove();
    void OnOK() override;

    // The port list box, bound to control 1010 by the data exchange.
    QListWidget* m_lstPorts = nullptr;
    // The number in the edit box, as the last successful exchange took it.
    std::uint32_t m_nPort = 0;

protected:
    bool OnInitDialog() override;
    void OnCommand(int id, int notifyCode) override;

private:
    CSharedState& m_state;

    // Towards the controls (false) or from them (true); false when the edit
    // box holds no number, after telling the user.
    bool DoDataExchange(bool saveAndValidate);
};

// Reads an unsigned number the way "%u" does: leading blanks skipped, an
// optional sign, digits, anything after them ignored. Empty when the text
// holds no number. A number beyond 32 bits (or a negative one) gives the
// largest value instead of wrapping, so that it can never pass for a small port.
std::optional<std::uint32_t> ScanUnsigned(const QString& text);
// A port as its list box text ("%i").
QString PortText(std::uint32_t port);
