// What the window's lab programs share: one line per check ("ok" or
// "FAIL" and what was seen), counted for the program's exit status; and the
// Assign IP exchange started and run in the event loop to its end.
#pragma once

#include "assigndlg.h"
#include "resource.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>

namespace lab {

inline int failures = 0;

inline void check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

// OK with "Close this window on success" checked, then the real count-down
// until the dialog closes or `limit` has passed: true when it closed on success.
inline bool runAssignDialog(CAssignDlg& dlg, std::chrono::milliseconds limit = std::chrono::milliseconds(12000))
{
    dlg.item<QCheckBox>(IDC_ASSIGN_CLOSE_ON_SUCCESS)->setChecked(true);
    dlg.OnOK();
    QEventLoop loop;
    QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(static_cast<int>(limit.count()), &loop, &QEventLoop::quit);
    loop.exec();
    return dlg.result() == QDialog::Accepted;
}

}  // namespace lab
