/*
 * Connects the device list to browsers: a page drawn from the current list at each request, a
 * script and a style read once, and a stream that passes on device events as they come. Everything
 * is registered in one call on the site's server, and the handlers keep references to the site,
 * which must outlive them.
 */
#include "serve/webroutes.h"

#include "serve/eventstream.h"
#include "serve/htmlwriter.h"
#include "serve/servelimits.h"
#include "serve/servesite.h"

#include <QFile>
#include <QRandomGenerator>

namespace {

using Reply = HttpService::Reply;
using Status = QHttpServerResponder::StatusCode;
using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

QByteArray resource(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file of the program's own, as it was built in.
HttpService::Handler file(const QString& path, const QByteArray& type)
{
    // Read when the route is added, not per request; the handler keeps the bytes.
    const QByteArray body = resource(path);
    return [body, type](const QHttpServerRequest&) {
        return Reply{Status::Ok, type, body, {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}}};
    };
}

}  // namespace

void addWebRoutes(ServeSite& serve)
{
    // Must come before the file() calls below, which read the resources at once. Resources linked
    // in from a static library are not registered without it.
    Q_INIT_RESOURCE(web);
    HttpService& server = serve.Server();
    // A mark of this run in the event ids: a browser that comes back to a
    // restarted program gets a snapshot, not events that never happened.
    const QByteArray run = QByteArray::number(QRandomGenerator::global()->generate(), 36);
    // The subscription and the /events route both hold this plain pointer, so the stream has to
    // live as long as either can be called.
    auto* stream = new EventStream(server, [&serve] { return serve.Devices().List(); }, run);
    serve.Subscribe([stream](const ServedEvent& event) {
        if (event.kept)
            stream->Publish(event.data);
        else
            stream->Send(event.data);
    });
    server.RouteStream(QStringLiteral("/events"), EventStream::Head(),
                       [stream](const QHttpServerRequest& request, QTcpSocket* socket) { stream->Open(request, socket); });

    // The list is taken anew for each request, hence no-store: a stored page would show old
    // devices.
    server.Route(QStringLiteral("/"), [&serve](const QHttpServerRequest&) {
        const Headers headers{{"Content-Security-Policy", PagePolicy},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"}};
        return Reply{Status::Ok, "text/html; charset=utf-8", HtmlWriter::Page(serve.Devices().List(), ServeLimits::KeepAlive), headers};
    });
    server.Route(QString::fromLatin1(HtmlWriter::ScriptPath),
                 file(QStringLiteral(":/serve/tavrel.js"), "text/javascript; charset=utf-8"));
    server.Route(QString::fromLatin1(HtmlWriter::StylePath),
                 file(QStringLiteral(":/serve/tavrel.css"), "text/css; charset=utf-8"));
}
