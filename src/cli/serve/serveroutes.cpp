#include "serve/serveroutes.h"

#include "serve/metricswriter.h"
#include "serve/processfigures.h"
#include "serve/sdwriter.h"
#include "serve/servedjson.h"
#include "serve/servesite.h"

#include <QDateTime>
#include <QFile>
#include <QUrlQuery>

#include <chrono>
#include <memory>

namespace {

using Reply = HttpService::Reply;
// How stale a scrape may be while the devices answer (their last-seen times
// change with every answer of a round); and at most, for the process's own
// figures, which change all the time.
constexpr std::chrono::milliseconds MetricsReuse{100};
constexpr std::chrono::milliseconds ProcessReuse{1000};
using Status = QHttpServerResponder::StatusCode;

Reply ok(const QByteArray& type, QByteArray body) { return {Status::Ok, type, std::move(body), {}}; }

// The program's icon, 32 pixels, as an ICO file holding the PNG that
// tools/icons draws (browsers read PNG entries of an ICO).
QByteArray favicon()
{
    QFile file(QStringLiteral(":/serve/favicon.png"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray png = file.readAll();
    const auto le16 = [](QByteArray& out, quint16 v) { out += static_cast<char>(v & 0xff), out += static_cast<char>(v >> 8); };
    const auto le32 = [&le16](QByteArray& out, quint32 v) { le16(out, v & 0xffff), le16(out, static_cast<quint16>(v >> 16)); };
    QByteArray ico;
    le16(ico, 0);  // reserved
    le16(ico, 1);  // an icon
    le16(ico, 1);  // one image
    ico += static_cast<char>(32);  // width
    ico += static_cast<char>(32);  // height
    ico += '\0';                   // no palette
    ico += '\0';
    le16(ico, 1);   // planes
    le16(ico, 32);  // bits per pixel
    le32(ico, static_cast<quint32>(png.size()));
    le32(ico, 22);  // where the image starts: after this header
    return ico + png;
}

}  // namespace

void addDataRoutes(ServeSite& serve)
{
    Q_INIT_RESOURCE(favicon);
    HttpService& server = serve.Server();
    // One exposition serves every scrape until something changes, and for
    // at most MetricsReuse after that: a hundred scrapers at once cost one
    // rendering, and the rounds keep their time.
    struct Rendered {
        std::uint64_t generation = 0;
        ServedFigures figures;
        qint64 at = 0;
        QByteArray body;
    };
    auto metrics = std::make_shared<Rendered>();
    server.Route(QStringLiteral("/metrics"), [&serve, metrics](const QHttpServerRequest&) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const ServedFigures figures = serve.Figures();
        const bool same = metrics->generation == serve.Devices().Generation() && metrics->figures == figures &&
                          now - metrics->at < ProcessReuse.count();
        if (metrics->body.isEmpty() || (!same && now - metrics->at >= MetricsReuse.count())) {
            metrics->body = MetricsWriter::Exposition(serve.Devices().List(), figures, ProcessFigures::Read());
            metrics->generation = serve.Devices().Generation();
            metrics->figures = figures;
            metrics->at = now;
        }
        return ok(MetricsWriter::ContentType(), metrics->body);
    });
    server.Route(QStringLiteral("/devices"), [&serve](const QHttpServerRequest& request) {
        const QString format = request.query().queryItemValue(QStringLiteral("format"));
        if (format == QLatin1String("csv"))
            return ok("text/csv; charset=utf-8", ServedJson::DevicesCsv(serve.Devices().List()));
        if (!format.isEmpty() && format != QLatin1String("json"))
            return Reply{Status::BadRequest, "text/plain", "format: json or csv\n", {}};
        return ok("application/json", ServedJson::Devices(serve.Devices().List()));
    });
    server.Route(QStringLiteral("/sd"), [&serve](const QHttpServerRequest&) {
        return ok("application/json", SdWriter::Targets(serve.Devices().List(), serve.Options().sdPort));
    });
    server.Route(QStringLiteral("/healthz"), [&serve](const QHttpServerRequest&) {
        if (serve.Healthy())
            return ok("text/plain", "ok\n");
        return Reply{Status::ServiceUnavailable, "text/plain", "the last search request could not be sent\n", {}};
    });
    static const QByteArray icon = favicon();
    server.Route(QStringLiteral("/favicon.ico"), [](const QHttpServerRequest&) {
        return Reply{Status::Ok, "image/x-icon", icon, {{"Cache-Control", "max-age=86400"}}};
    });
}
