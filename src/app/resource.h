// Control ids, dialog template ids and the program's fixed texts.
#pragma once

#include "dialogs.h"

using platform::IDOK;
using platform::IDCANCEL;

// Dialog templates and icons
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_TAVREL_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 103;
inline constexpr int IDS_SOCKETS_INIT_FAILED = 103;
inline constexpr int IDD_SEARCH_DIALOG = 104;
inline constexpr int IDD_ASSIGN_DIALOG = 105;
inline constexpr int IDD_PORT_CONFIG = 131;
inline constexpr int IDI_ABOUT = 133;

// Main window (102)
inline constexpr int IDC_NETDISPLAY = 1001;
inline constexpr int IDC_ADD_ENTRY = 1003;
inline constexpr int IDC_CLEAR = 1004;
inline constexpr int IDC_SEARCH = 1005;
inline constexpr int IDC_SHOW_MAC = 1006;
inline constexpr int IDC_SHOW_LEFT = 1007;
inline constexpr int IDC_SHOW_RIGHT = 1008;
inline constexpr int IDC_SORT_BY = 1009;
inline constexpr int IDC_WEB_BROWSER = 1010;
inline constexpr int IDC_BOOTLOADER = 1011;
inline constexpr int IDC_HYPERTERMINAL = 1012;
inline constexpr int IDC_CONFIGURE = 1013;
inline constexpr int IDC_ASSIGN_IP = 1025;
// Empty, and so not drawn, unless the last search found more devices than the list holds.
inline constexpr int IDC_LIST_FULL = 1027;

// Search dialog (104)
inline constexpr int IDC_SEARCH_PROGRESS = 1014;
inline constexpr int IDC_SEARCH_REMAINING = 1015;
inline constexpr int IDC_SEARCH_FOUND = 1016;
inline constexpr int IDC_SEARCH_RELOAD = 1017;
inline constexpr int IDC_SEARCH_AUTOCLOSE = 1018;
// Hidden unless the search asks each address of ranges: that sweep's progress.
inline constexpr int IDC_SEARCH_SWEEP = 1028;

// Assign IP dialog (105)
inline constexpr int IDC_ASSIGN_STATUS = 1011;
inline constexpr int IDC_ASSIGN_IP_ADDRESS = 1018;
inline constexpr int IDC_ASSIGN_MASK = 1019;
inline constexpr int IDC_ASSIGN_GATEWAY = 1020;
inline constexpr int IDC_ASSIGN_PROGRESS = 1021;
inline constexpr int IDC_ASSIGN_CLOSE_ON_SUCCESS = 1022;
inline constexpr int IDC_ASSIGN_RELOAD = 1023;
inline constexpr int IDC_ASSIGN_PING_GLEANING = 1024;
// Shown only when the neighbour steps were skipped for lack of rights.
inline constexpr int IDC_ASSIGN_RIGHTS = 1026;
// One line, shown when the device's address is outside its adapter's
// subnets or shared with other listed devices (or is 0.0.0.0).
inline constexpr int IDC_ASSIGN_REACH = 1027;

// Port configuration (131)
inline constexpr int IDC_PORT_LIST = 1010;
inline constexpr int IDC_PORT_EDIT = 1011;
inline constexpr int IDC_PORT_ADD = 1012;
inline constexpr int IDC_PORT_REMOVE = 1013;

// System menu
inline constexpr int AboutBoxCommand = 16;

// The five dialog templates (templates.cpp).
extern const platform::DialogTemplate AboutTemplate;
extern const platform::DialogTemplate MainTemplate;
extern const platform::DialogTemplate SearchTemplate;
extern const platform::DialogTemplate AssignTemplate;
extern const platform::DialogTemplate PortConfigTemplate;

// String resources
inline constexpr const char* StrAboutMenu = "&About tavrel...";
inline constexpr const char* StrSocketsInitFailed = "Windows sockets initialization failed.";
// Why the terminal shows the system's ping (whose echo requests follow the
// neighbour table, not the device's MAC), or why the request did not go to
// the device's MAC: the rights helper.
inline constexpr const char* StrNetPrepMissing =
    "System ping: a device not yet at the new address will not answer it. No rights helper (see tavrel(1)).";
inline constexpr const char* StrNetPrepNotInGroup =
    "System ping: a device not yet at the new address will not answer it. You are not in group tavrel (see "
    "tavrel(1)).";
inline constexpr const char* StrNetPrepNoRight =
    "System ping: a device not yet at the new address will not answer it. The helper lacks CAP_NET_RAW (see "
    "tavrel(1)).";
inline constexpr const char* StrNetPrepNoAdapter =
    "System ping: a device not yet at the new address will not answer it. Its adapter is unknown (see tavrel(1)).";
inline constexpr const char* StrNotSentWithoutHelper =
    "Not sent: only the rights helper reaches this device, by its MAC, and it cannot be used (group tavrel, see "
    "tavrel(1)).";
inline constexpr const char* StrNetPrepRefused =
    "The request did not go to the device's MAC: the rights helper refused it (see tavrel(1)).";
