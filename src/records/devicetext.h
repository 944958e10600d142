// Device texts, in one place: the bytes a device sends, each one Latin-1
// character (as the window shows them), and every form they take on the way
// out. One rule for all: nothing a device sends can end a string, a field, a
// line or a document, or reach a terminal as a control character; NUL is a
// byte like any other (shown as \x00 where controls are shown).
//
//   deviceText       the text itself (QString, one character a byte)
//   printableText    a terminal's form: C0, DEL and C1 as \xNN, \ doubled
//   appendUtf8       the text as UTF-8
//   appendJson       inside a JSON string: " \ and controls escaped, DEL and
//                    C1 as \u00XX too (JSON allows them raw; terminals obey them)
//   appendHtml       the printable form, then & < > " ' as references: text
//                    of an element or a quoted attribute, never markup
//   appendLabelValue inside a Prometheus label value: \ " and line feed
//                    escaped, the rest as UTF-8
//   csvField         a CSV field, quoted where it must be
//
// The append forms write into a std::string or a QByteArray, without the
// quotes around them.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

QString deviceText(const std::string& bytes);
// A text fit for a terminal: C0, DEL and the C1 range shown as \xNN, a
// backslash doubled (so that the four characters \x1b cannot pass for the
// byte), everything else as it is.
QString printableText(const QString& text);

template <class Out>
void appendUtf8(Out& out, std::string_view bytes);
template <class Out>
void appendJson(Out& out, std::string_view bytes);
template <class Out>
void appendHtml(Out& out, std::string_view bytes);
template <class Out>
void appendLabelValue(Out& out, std::string_view bytes);

// A field of a CSV record: as it is when it holds only printable ASCII
// without , and ", else in double quotes with each " doubled.
QString csvField(const QString& text);

// JSON made by Qt (UTF-8, controls below 0x20 already escaped) with DEL and
// the C1 characters escaped as appendJson escapes them.
QByteArray withoutRawControls(const QByteArray& json);
