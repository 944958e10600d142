// The window commissions a device fresh from the box, in the commissioning
// lab (scripts/lab.sh --commission 1), as the program's start sets it up:
// its own search (the first adapter, every address of it and the limited
// broadcast out of it) lists the device at its factory address outside the
// adapter's subnets; Assign IP says so in its one line and keeps its
// proposals; the request leaves out of the adapter to that address (the
// routes would send it to the gateway) and the device takes its new address.
//
//   lab_commissioning_window --mac MAC --assign A.B.C.D [--note TEXT]
//
// Outside programs are recorded, not started. Prints a line per check;
// status 1 when one failed.
#include "assigndlg.h"
#include "labcheck.h"
#include "ipaddressctrl.h"
#include "launcher.h"
#include "msgbox.h"
#include "netdisplay.h"
#include "resource.h"
#include "tavrel.h"
#include "tavreldlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using lab::check;

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavrel"));
    std::string macText, assignTo, note;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--mac")
            macText = argv[i + 1];
        else if (a == "--assign")
            assignTo = argv[i + 1];
        else if (a == "--note")
            note = argv[i + 1];
    }
    const auto mac = proto::parseMacText(macText);
    proto::Ipv4 target{};
    if (!std::getenv("LAB_GATEWAY_NS") || !mac || inet_pton(AF_INET, assignTo.c_str(), target.data()) != 1) {
        std::fprintf(stderr, "lab_commissioning_window: run me through scripts/lab.sh --commission N with --mac and --assign\n");
        return 2;
    }

    CTavrelApp app;  // the namespace's first adapter, as the program's global finds it
    for (const CTavrelApp::SearchTarget& to : app.SearchDestinations())
        std::printf("search destination %s\n", to.Text().c_str());
    app.OpenEndpoint();
    platform::MessageRecorder messages;
    platform::LaunchRecorder launches;
    CTavrelDlg main{app, app.m_socket};
    main.Create();
    main.OnSearch();  // the real modal search; it closes itself after its count-down

    int row = -1;
    for (std::uint32_t i = 0; i < main.m_display.GetDeviceCount(); ++i)
        if (main.m_display.At(i)->mac == *mac)
            row = static_cast<int>(i);
    check(row >= 0, "the search lists the device " + macText + " (" + std::to_string(main.m_display.GetDeviceCount()) +
                        " rows)");
    if (row < 0)
        return 1;
    const DeviceRecord chosen = *main.m_display.At(static_cast<std::uint32_t>(row));
    check(chosen.outsideSubnets, "its address " + proto::formatIpv4(chosen.ip) + " is noted outside the subnets of " +
                                     chosen.interface);
    main.m_display.m_selected = row;
    {
        CAssignDlg dlg(app, app.m_socket, main.m_display);
        dlg.Create();
        auto* line = dlg.item<QLabel>(IDC_ASSIGN_REACH);
        const std::string shown = line->isHidden() ? std::string() : line->text().toStdString();
        check(note.empty() ? shown.empty() : shown == note, "the dialog's line: \"" + shown + "\"");
        check(dlg.m_ipAddress->GetAddress() == chosen.ip, "the proposed address is the device's, as always");
        dlg.m_ipAddress->SetAddress(target);
        check(lab::runAssignDialog(dlg), "the dialog closed on success: " + dlg.m_strStatus.toStdString());
    }
    for (const QString& text : messages.texts)
        std::printf("message: %s\n", text.toLocal8Bit().constData());
    check(messages.texts.isEmpty(), "no message box");
    check(app.m_nMode == ModeIdle, "receive mode idle after the assignment");
    app.m_socket.Close();
    return lab::failures ? 1 : 0;
}
