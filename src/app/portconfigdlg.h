// Edits the list of remote UDP ports that every search sends to.
#pragma once

#include "dialogs.h"

class CPortConfigDlg : public platform::CDialog {
public:
    explicit CPortConfigDlg(QWidget* parent = nullptr);
};
