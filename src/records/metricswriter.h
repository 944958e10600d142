// The Prometheus text exposition (format 0.0.4) of what `tavrel-cli serve`
// knows: every family with its HELP and TYPE, one device's series labelled
// by its MAC, its texts as label values.
//
// Device texts are untrusted bytes, each shown as one Latin-1 character (as
// everywhere else), so a label value is always valid UTF-8; backslash,
// double quote and line feed are escaped as the format requires, and nothing
// a device sends can end a label value, a line or the exposition.
#pragma once

#include "servedstate.h"

#include <QByteArray>

#include <string>
#include <vector>

class MetricsWriter {
public:
    // The whole exposition for the devices (in the order given) and figures.
    static QByteArray Exposition(const std::vector<ServedDevice>& devices, const ServedFigures& figures);
    // The media type to serve it with.
    static const char* ContentType() { return "text/plain; version=0.0.4; charset=utf-8"; }
};
