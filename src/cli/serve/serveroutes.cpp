#include "serve/serveroutes.h"

#include "serve/metricswriter.h"
#include "serve/processfigures.h"
#include "serve/sdwriter.h"
#include "serve/servedjson.h"
#include "serve/servelimits.h"
#include "serve/servesite.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <memory>

#include <zlib.h>

namespace {

using Reply = HttpService::Reply;
using Status = QHttpServerResponder::StatusCode;

// zlib's fastest level: at 4,096 devices an exposition of 2 MB becomes
// about a tenth of it in a few milliseconds, and is made at most once per
// rendering, whatever the number of scrapers.
constexpr int GzipLevel = 1;

// How often the book is looked at, while the exposition is made ahead, to
// tell that a round's answers have all come.
constexpr std::chrono::milliseconds MetricsSettle{50};

QByteArray gzip(const QByteArray& data)
{
    z_stream z{};
    // 15 bits of window, +16: the gzip wrapper, as Content-Encoding: gzip names it.
    if (deflateInit2(&z, GzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.truncate(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return done == Z_STREAM_END ? out : QByteArray();
}

// Whether the client takes gzip: named (or "*") in Accept-Encoding, without q=0.
bool takesGzip(const QHttpServerRequest& request)
{
    for (const QByteArray& item : request.value("Accept-Encoding").split(',')) {
        const QList<QByteArray> parts = item.split(';');
        const QByteArray coding = parts.at(0).trimmed().toLower();
        if (coding != "gzip" && coding != "*")
            continue;
        bool refused = false;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts.at(i).trimmed().toLower();
            if (p.startsWith("q=")) {
                bool ok = false;
                refused = p.mid(2).toDouble(&ok) <= 0 || !ok;
            }
        }
        if (!refused)
            return true;
    }
    return false;
}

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
    // at most MetricsReuse after that (ProcessReuse, for the process's own
    // figures, which change all the time): a hundred scrapers at once cost
    // one rendering (and one compression), written to each of them without
    // a copy, and the rounds keep their time.
    struct Rendered {
        std::uint64_t generation = 0;
        ServedFigures figures;
        qint64 at = 0;
        QByteArray body;
        QByteArray gzipped;  // made when a scraper first asks for it
        // The scrapes: when the last came, the time since the one before,
        // and whether it took gzip.
        qint64 lastScrape = 0;
        qint64 scrapeGap = 0;
        bool gzipAsked = false;
        // What the book and the figures were at the last look of `ahead`.
        std::uint64_t seenGeneration = 0;
        ServedFigures seenFigures;
    };
    auto metrics = std::make_shared<Rendered>();
    const auto render = [&serve, metrics](qint64 now) {
        metrics->figures = serve.Figures();
        metrics->generation = serve.Devices().Generation();
        metrics->body = MetricsWriter::Exposition(serve.Devices().List(), metrics->figures, ProcessFigures::Read());
        metrics->gzipped.clear();
        metrics->at = now;
    };
    const qint64 processReuse = ServeLimits::ProcessReuse.count();
    // Scraped at least once a round, the exposition is made ahead, as soon
    // as a round's answers have all come (the book has not changed for a
    // look); scraped at least once per ProcessReuse, also before its process
    // figures are too old. A scrape then finds it made (and compressed, as
    // the last scraper asked) and spends only the writing. Scraped less
    // often, it is made when a scrape asks, as it would be made anyway.
    auto* ahead = new QTimer(&server);
    ahead->setInterval(MetricsSettle);
    QObject::connect(ahead, &QTimer::timeout, ahead, [&serve, metrics, render, ahead, processReuse] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 round = serve.Options().interval.count();
        if (now - metrics->lastScrape > 2 * std::max<qint64>(round, processReuse)) {
            ahead->stop();
            return;
        }
        const std::uint64_t generation = serve.Devices().Generation();
        const ServedFigures figures = serve.Figures();
        const bool settled = generation == metrics->seenGeneration && figures == metrics->seenFigures;
        metrics->seenGeneration = generation;
        metrics->seenFigures = figures;
        if (!settled)
            return;
        // Scrapers as often as what changes (with room for their jitter).
        const auto often = [&](qint64 period) { return 2 * metrics->scrapeGap <= 3 * period; };
        const bool changed = generation != metrics->generation || figures != metrics->figures;
        const bool aging = now - metrics->at >= processReuse - MetricsSettle.count();
        if (!((changed && often(round)) || (aging && often(processReuse))))
            return;
        render(now);
        if (metrics->gzipAsked)
            metrics->gzipped = gzip(metrics->body);
    });
    server.Route(QStringLiteral("/metrics"), [&serve, metrics, render, ahead, processReuse](const QHttpServerRequest& request) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const ServedFigures figures = serve.Figures();
        const bool same = metrics->generation == serve.Devices().Generation() && metrics->figures == figures &&
                          now - metrics->at < processReuse;
        if (metrics->body.isEmpty() || (!same && now - metrics->at >= ServeLimits::MetricsReuse.count()))
            render(now);
        Reply reply = ok(MetricsWriter::ContentType(), metrics->body);
        reply.headers.emplace_back("Vary", "Accept-Encoding");
        metrics->gzipAsked = takesGzip(request);
        if (metrics->gzipAsked) {
            if (metrics->gzipped.isEmpty())
                metrics->gzipped = gzip(metrics->body);
            if (!metrics->gzipped.isEmpty()) {
                reply.body = metrics->gzipped;
                reply.headers.emplace_back("Content-Encoding", "gzip");
            }
        }
        metrics->scrapeGap = now - metrics->lastScrape;
        metrics->lastScrape = now;
        if (2 * metrics->scrapeGap <= 3 * std::max<qint64>(serve.Options().interval.count(), processReuse) && !ahead->isActive())
            ahead->start();
        return reply;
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
