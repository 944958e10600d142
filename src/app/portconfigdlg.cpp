#include "portconfigdlg.h"

#include "resource.h"

CPortConfigDlg::CPortConfigDlg(QWidget* parent) : CDialog(PortConfigTemplate, parent) {}
