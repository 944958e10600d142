// What the routes of `tavrel-cli serve` read and register on: the HTTP
// server, the device book, the program's figures and health, the options,
// and the events of the watch and the book as they happen. ServeCommand is the site; the
// routes know it only as this, so that it can register them without the
// routes knowing the command.
#pragma once

#include "serve/devicebook.h"
#include "serve/httpservice.h"
#include "serve/servedstate.h"
#include "serve/serveoptions.h"
#include "watch/watchrules.h"

#include <QByteArray>

#include <functional>

// One event as /events carries it: its data (one line of JSON), and whether
// it is kept under an id for a client that comes back (a round's end is not).
struct ServedEvent {
    QByteArray data;
    bool kept = true;
};

class ServeSite {
public:
    using Subscriber = std::function<void(const ServedEvent&)>;

    virtual ~ServeSite() = default;

    virtual HttpService& Server() = 0;
    // Every event of the watch and of the device book, in order.
    virtual void Subscribe(Subscriber subscriber) = 0;
    virtual const DeviceBook& Devices() const = 0;
    // The program's figures as the metrics show them.
    virtual ServedFigures Figures() const = 0;
    // Rounds are being sent: no send has failed since the last good one.
    virtual bool Healthy() const = 0;
    virtual const ServeOptions& Options() const = 0;
};
