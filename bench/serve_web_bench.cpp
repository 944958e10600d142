// What the page, the metrics and the event streams of `tavrel-cli serve` cost
// at 4,096 devices: the page at "/", the exposition at /metrics, the
// service-discovery JSON at /sd and a new stream's snapshot (time to make,
// bytes), one event made and queued, the history's bytes when full, and the
// state file (--state): written whole as the rounds' loop writes it, and read
// back. Prints figures; not a test.
#include "serve/eventstream.h"
#include "serve/htmlwriter.h"
#include "serve/httpservice.h"
#include "serve/metricswriter.h"
#include "serve/sdwriter.h"
#include "serve/statefile.h"
#include "watch/eventwriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

std::vector<ServedDevice> devices(int count)
{
    std::vector<ServedDevice> list(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ServedDevice& d = list[static_cast<std::size_t>(i)];
        proto::SearchReply& r = d.device.reply;
        r.mac = {2, 0, 0x5e, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        r.ip = {198, 18, static_cast<std::uint8_t>(1 + i / 250), static_cast<std::uint8_t>(10 + i % 250)};
        r.status = static_cast<std::uint8_t>(i % 4);
        r.name = "Device " + std::to_string(i + 1);
        r.description = "Emulated device";
        r.leftLabel = "Uptime";
        r.rightLabel = "Run Time";
        r.leftDays = static_cast<std::uint32_t>(i);
        d.device.port = 3040;
        d.device.interface = "eth0";
        d.up = true;
        d.lastSeenMs = 1'800'000'000'000 + i;
        d.firstSeenMs = 1'790'000'000'000 + i;
    }
    return list;
}

// The median of `runs` timings of `work`, in milliseconds.
double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::nth_element(ms.begin(), ms.begin() + runs / 2, ms.end());
    return ms[static_cast<std::size_t>(runs / 2)];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto list = devices(4096);
    const QDateTime now = QDateTime::currentDateTimeUtc();

    qsizetype pageBytes = 0;
    const double page = medianMs(21, [&] { pageBytes = HtmlWriter::Page(list, std::chrono::seconds(15)).size(); });
    std::printf("page at 4096 devices: %.2f ms median, %lld bytes\n", page, static_cast<long long>(pageBytes));

    ServedFigures figures;
    figures.version = QStringLiteral("1.0.0");
    qsizetype metricsBytes = 0;
    const double metrics = medianMs(21, [&] { metricsBytes = MetricsWriter::Exposition(list, figures).size(); });
    std::printf("metrics at 4096 devices: %.2f ms median, %lld bytes\n", metrics, static_cast<long long>(metricsBytes));

    qsizetype sdBytes = 0;
    const double sd = medianMs(21, [&] { sdBytes = SdWriter::Targets(list, 80).size(); });
    std::printf("service discovery at 4096 devices: %.2f ms median, %lld bytes\n", sd, static_cast<long long>(sdBytes));

    qsizetype snapshotBytes = 0;
    const double snapshot = medianMs(21, [&] { snapshotBytes = EventStream::SnapshotData(list, now).size(); });
    std::printf("snapshot at 4096 devices: %.2f ms median, %lld bytes\n", snapshot,
                static_cast<long long>(snapshotBytes));

    // One event made, kept in the history and queued for every stream (no
    // stream open here: the figure is the event's own part).
    HttpService server;
    EventStream stream(server, [&list] { return list; }, "bench");
    WatchEvent event;
    event.kind = WatchEvent::Kind::Changed;
    event.device = list[7].device;
    event.changed = QStringList{QStringLiteral("status")};
    const int events = 20000;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < events; ++i)
        stream.Publish(event, now);
    std::printf("an event made and kept: %.2f us; the history then holds %zu events, %zu bytes\n",
                static_cast<double>(t.nsecsElapsed()) / 1e3 / events, stream.History().Size(),
                stream.History().Bytes());

    // The state file: made and saved in place (QSaveFile: a new file, synced
    // and renamed), then read and checked back.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("devices.json"));
    qsizetype stateBytes = 0;
    const double save = medianMs(21, [&] {
        const QByteArray bytes = StateFile::Encode(list, 1'790'000'000'000);
        stateBytes = bytes.size();
        StateFile::Save(path, bytes);
    });
    std::size_t loaded = 0;
    const double load = medianMs(21, [&] { loaded = StateFile::Load(path).state.devices.size(); });
    std::printf("state file at 4096 devices: saved in %.2f ms median, %lld bytes; read back in %.2f ms (%zu devices)\n",
                save, static_cast<long long>(stateBytes), load, loaded);
    return 0;
}
