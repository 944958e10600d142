// The metrics of what `tavrel-cli serve` knows, as a list of families over
// the exposition builder (which owns the format and its escaping): one
// device's series labelled by its MAC, its texts as label values, then the
// program's own figures and the process's (process_*).
//
// Device texts are untrusted bytes, each shown as one Latin-1 character (as
// everywhere else), so a label value is always valid UTF-8; nothing a device
// sends can end a label value, a line or the exposition.
#pragma once

#include "serve/servedstate.h"

#include <QByteArray>

#include <string>
#include <vector>

class MetricsWriter {
public:
    // The whole exposition for the devices (in the order given) and figures;
    // the process's figures when they are valid.
    static QByteArray Exposition(const std::vector<ServedDevice>& devices, const ServedFigures& figures,
                                 const ProcessSample& process = {});
    // The media type to serve it with.
    static const char* ContentType() { return "text/plain; version=0.0.4; charset=utf-8"; }
};
