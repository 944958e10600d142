// The Assign IP dialog: gives the selected device a new address by its MAC.
#pragma once

#include "dialogs.h"

class CAssignDlg : public platform::CDialog {
public:
    explicit CAssignDlg(QWidget* parent = nullptr);
    ~CAssignDlg() override;

    void OnAssignReply();
};
