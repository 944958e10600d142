// The dialog templates as data: controls by id, text, position and size in
// dialog units, and the styles that matter here. The names given to fields
// that no static text labels are not in the original templates: screen
// readers need one for every field.
#include "resource.h"

using platform::Ctl;
using namespace platform;

const DialogTemplate AboutTemplate{
    IDD_ABOUTBOX, "About tavrel", 235, 55, "MS Sans Serif", 8,
    {
        {Ctl::Icon, IDI_ABOUT, "", 11, 17, 20, 20},
        {Ctl::Static, -1, "LAN Tavrel Version 1.0 ", 40, 10, 119, 8},
        {Ctl::Static, -1, ".........", 40, 25, 155, 8, Hidden},
        {Ctl::DefPushButton, IDOK, "OK", 178, 7, 50, 14},
        {Ctl::Static, -1, "-----------", 40, 40, 155, 8},
    }};

const DialogTemplate MainTemplate{
    IDD_TAVREL_DIALOG, " Orvenda Kelvrin v1.0", 488, 279, "MS Sans Serif", 8,
    {
        {Ctl::DefPushButton, IDOK, "OK", 7, 30, 50, 14},
        {Ctl::PushButton, IDCANCEL, "Cancel", 7, 48, 50, 14},
        {Ctl::Custom, IDC_NETDISPLAY, "Custom1", 68, 31, 413, 241, 0, "MFCNetDisplayCtl"},
        {Ctl::PushButton, IDC_ADD_ENTRY, "Add Entry", 7, 253, 50, 9, Hidden},
        {Ctl::PushButton, IDC_CLEAR, "Clear", 7, 263, 50, 9, Hidden},
        {Ctl::PushButton, IDC_SEARCH, "Search", 7, 82, 50, 16},
        {Ctl::CheckBox, IDC_SHOW_MAC, "Show MAC Address", 68, 15, 79, 10},
        {Ctl::CheckBox, IDC_SHOW_LEFT, "Show Left Column", 157, 15, 90, 10},
        {Ctl::CheckBox, IDC_SHOW_RIGHT, "Show Right Column", 247, 15, 95, 10},
        {Ctl::ComboBox, IDC_SORT_BY, "Left Column\nRight Column\nIP Address\nUnsorted", 381, 13, 80, 55},
        {Ctl::Static, -1, "Sort By:", 349, 16, 28, 9, AlignRight},
        {Ctl::PushButton, IDC_CONFIGURE, "Configure", 7, 117, 49, 16, Hidden},
        {Ctl::PushButton, IDC_ASSIGN_IP, "Assign IP", 7, 100, 50, 14, Hidden},
        {Ctl::PushButton, IDC_WEB_BROWSER, "Web Browser", 7, 201, 50, 14, Hidden},
        {Ctl::Static, -1, "Quick Launch:", 7, 188, 55, 12, Hidden},
        {Ctl::PushButton, IDC_BOOTLOADER, "Bootloader", 7, 238, 50, 14, Hidden},
        {Ctl::PushButton, IDC_HYPERTERMINAL, "Hyperterminal", 7, 220, 50, 14, Hidden},
        // Not in the original template: the note that the list is full, in
        // the free band above the check boxes. Its text is empty, so nothing
        // is drawn, unless the last search found more devices than the list holds.
        {Ctl::Static, IDC_LIST_FULL, "", 68, 3, 413, 9},
    }};

const DialogTemplate SearchTemplate{
    IDD_SEARCH_DIALOG, "Search for Embedded Devices", 307, 119, "MS Sans Serif", 8,
    {
        {Ctl::DefPushButton, IDOK, "OK", 233, 98, 50, 14},
        {Ctl::PushButton, IDCANCEL, "Stop", 177, 98, 50, 14},
        {Ctl::Progress, IDC_SEARCH_PROGRESS, "", 7, 14, 284, 14, 0, nullptr, "Search progress"},
        {Ctl::Edit, IDC_SEARCH_REMAINING, "", 7, 28, 293, 13, ReadOnly | Centre, nullptr, "Time remaining"},
        {Ctl::Edit, IDC_SEARCH_FOUND, "", 28, 56, 110, 13, ReadOnly, nullptr, "Devices found"},
        {Ctl::CheckBox, IDC_SEARCH_RELOAD, "Reload Timer", 29, 86, 135, 10, Hidden},
        {Ctl::CheckBox, IDC_SEARCH_AUTOCLOSE, "Close this window when searching completes", 29, 74, 150, 10},
        // Not in the original template: how far asking each address of the
        // ranges has come, between the count-down and the count of devices;
        // shown only when the search has ranges to ask.
        {Ctl::Static, IDC_SEARCH_SWEEP, "", 7, 44, 293, 9, Centre | Hidden},
    }};

const DialogTemplate AssignTemplate{
    IDD_ASSIGN_DIALOG, "Assign IP Address", 265, 159, "MS Sans Serif", 8,
    {
        {Ctl::DefPushButton, IDOK, "OK", 208, 7, 50, 14},
        {Ctl::PushButton, IDCANCEL, "Cancel", 208, 24, 50, 14},
        {Ctl::IpAddress, IDC_ASSIGN_IP_ADDRESS, "", 71, 13, 100, 15},
        {Ctl::IpAddress, IDC_ASSIGN_MASK, "", 71, 38, 100, 15},
        {Ctl::IpAddress, IDC_ASSIGN_GATEWAY, "", 71, 61, 100, 15},
        {Ctl::Progress, IDC_ASSIGN_PROGRESS, "", 7, 134, 251, 12, NoTabStop, nullptr, "Assign progress"},
        {Ctl::Static, -1, "IP Address:", 25, 16, 41, 8, AlignRight},
        {Ctl::Static, -1, "Subnet Mask:", 7, 42, 60, 8, AlignRight},
        {Ctl::Static, -1, "Default Gateway:", 9, 66, 57, 8, AlignRight},
        {Ctl::Edit, IDC_ASSIGN_STATUS, "", 7, 121, 251, 12, ReadOnly | Centre | NoBorder, nullptr, "Status"},
        {Ctl::CheckBox, IDC_ASSIGN_RELOAD, "Reload Timer", 13, 96, 135, 10, Hidden},
        {Ctl::CheckBox, IDC_ASSIGN_CLOSE_ON_SUCCESS, "Close this window on success", 13, 108, 117, 10},
        {Ctl::CheckBox, IDC_ASSIGN_PING_GLEANING, "Use Ping Gleaning (checkbox no longer needed -- always enabled)", 47, 81,
         211, 13, Hidden},
        // Not in the original template: shown by the dialog when it skips the
        // neighbour steps for lack of rights; the text is set then.
        {Ctl::Static, IDC_ASSIGN_RIGHTS, "", 180, 42, 78, 52, Wrap},
        // Not in the original template either: one line on how the device is
        // reached, when its address is outside its adapter's subnets or shared.
        {Ctl::Static, IDC_ASSIGN_REACH, "", 7, 84, 251, 10},
    }};

const DialogTemplate PortConfigTemplate{
    IDD_PORT_CONFIG, "Configure Ports", 237, 170, "MS Sans Serif", 8,
    {
        {Ctl::DefPushButton, IDOK, "OK", 180, 7, 50, 14},
        {Ctl::PushButton, IDCANCEL, "Cancel", 180, 24, 50, 14},
        {Ctl::ListBox, IDC_PORT_LIST, "", 7, 18, 74, 128, Sorted},
        {Ctl::Edit, IDC_PORT_EDIT, "", 7, 150, 75, 13, DigitsOnly},
        {Ctl::DefPushButton, IDC_PORT_ADD, "Add", 85, 151, 38, 12},
        {Ctl::Static, -1, "Remote UDP Port(s)", 7, 7, 76, 8},
        {Ctl::PushButton, IDC_PORT_REMOVE, "Remove", 83, 17, 38, 12},
    }};
