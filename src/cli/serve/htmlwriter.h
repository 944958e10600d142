// The device table as a web page for people: one HTML document with the
// frame of the live table that its script fills from /events (only the rows
// in view, so that thousands of devices stay light), and the whole table
// once more inside <noscript> for a browser without scripts (a browser that
// runs scripts keeps that part as one text and builds nothing of it). Its
// style and script are linked as files of their own, never inline, so that
// a Content-Security-Policy can forbid every inline script. Device texts are
// untrusted bytes: each is shown as the table shows it (control characters
// as \xNN) and then escaped, so a name is text on the page and never markup,
// in an element or an attribute.
#pragma once

#include "serve/servedstate.h"

#include <QByteArray>

#include <chrono>
#include <span>
#include <string>
#include <vector>

class HtmlWriter {
public:
    // Where the page finds its style, script and icon.
    static constexpr const char* StylePath = "/tavrel.css";
    static constexpr const char* ScriptPath = "/tavrel.js";
    static constexpr const char* IconPath = "/favicon.ico";

    // A column: the key the script sorts and draws it by, and its heading.
    struct Column {
        const char* key;
        const char* heading;
    };
    static std::span<const Column> Columns();

    // A device text (its bytes, read as Latin-1) as UTF-8, made printable
    // as the table makes it (control characters as \xNN) and escaped for an
    // element or a quoted attribute: & < > " ' as character references.
    static void AppendText(QByteArray& out, const std::string& text);
    // One device's row of the table without scripts (<tr data-mac=...>...
    // </tr>), newline included: up, down since when, or expected (then only
    // its MAC); its times as the events write them. Written directly, byte
    // by byte: a page of thousands of rows is made while the rounds wait.
    static void AppendRow(QByteArray& out, const ServedDevice& device);
    // The whole document: the counts of devices, up and down, the links to
    // the data for programs, the live table's frame and the table without
    // scripts, a row per device in the order given. keepAlive: how often
    // the event stream speaks when nothing happens (the script takes a
    // stream silent for longer as lost).
    static QByteArray Page(const std::vector<ServedDevice>& devices, std::chrono::milliseconds keepAlive);

    // The colour of a status byte as the window paints its row: 1 yellow,
    // 255 red, anything else green.
    static const char* Band(std::uint8_t status);
};
