// The device table as a web page for people: one HTML document, the rows in
// it (it reads without scripts), its style and script linked as files of
// their own, never inline, so that a Content-Security-Policy can forbid
// every inline script. Device texts are untrusted bytes: each is shown as
// the table shows it (control characters as \xNN) and then escaped, so a
// name is text on the page and never markup, in an element or an attribute.
#pragma once

#include "serve/servedstate.h"

#include <QByteArray>
#include <QStringList>

#include <string>
#include <vector>

class HtmlWriter {
public:
    // Where the page finds its style, script and icon.
    static constexpr const char* StylePath = "/tavrel.css";
    static constexpr const char* ScriptPath = "/tavrel.js";
    static constexpr const char* IconPath = "/favicon.ico";

    // A device text (its bytes, read as Latin-1) as UTF-8, made printable
    // as the table makes it (control characters as \xNN) and escaped for an
    // element or a quoted attribute: & < > " ' as character references.
    static void AppendText(QByteArray& out, const std::string& text);
    // One device's row (<tr data-mac=...>...</tr>), newline included; its last
    // seen as the events write their time. Written directly, byte by byte: a
    // page of thousands of rows is made while the rounds wait.
    static void AppendRow(QByteArray& out, const ServedDevice& device);
    // The whole document: title, the found count, the table with a row per
    // device in the order given.
    static QByteArray Page(const std::vector<ServedDevice>& devices);

    // The column headings, in order (the two durations share one).
    static QStringList Headings();
    // The CSS class of a row, after the status byte, as the window colours
    // its rows: 1 a warning, 255 a fault, anything else fine.
    static const char* StatusClass(std::uint8_t status);
};
