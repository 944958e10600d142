// Costs of the device list control, headless:
//  (a) one full repaint with 6 and with 256 rows, and their ratio: a repaint
//      draws only the rows that meet the repainted area, so a long list
//      should cost about as much as a short one;
//  (b) one AddDevice (copy, sort and the request for a repaint) as the list
//      grows from 0 to 256 records, and the 256 adds together with the one
//      paint that the next pass of the event loop makes of them.
// The control is shown on the offscreen platform, so it really paints.
#include "netdisplay.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

// The control's size in the main window: 413 x 241 dialog units.
constexpr int kWidth = 620;
constexpr int kHeight = 392;
constexpr int kRepaints = 300;
constexpr int kGrowRuns = 5;

class CountingDisplay : public CNetDisplay {
public:
    long paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        CNetDisplay::paintEvent(event);
    }
};

DeviceRecord Record(std::mt19937& random, unsigned i)
{
    DeviceRecord r;
    const std::uint8_t statuses[] = {0, 1, 255};
    r.status = statuses[i % 3];
    r.name = "Device " + std::to_string(i);
    r.description = "Pump controller, building " + std::to_string(i / 10);
    r.leftLabel = "Uptime:";
    r.rightLabel = "Last event:";
    r.leftDays = random() % 400;
    r.leftHours = static_cast<std::uint8_t>(random() % 24);
    r.leftMinutes = static_cast<std::uint8_t>(random() % 60);
    r.leftSeconds = static_cast<std::uint8_t>(random() % 60);
    r.rightDays = random() % 3;
    r.rightHours = static_cast<std::uint8_t>(random() % 24);
    r.rightMinutes = static_cast<std::uint8_t>(random() % 60);
    r.rightSeconds = static_cast<std::uint8_t>(random() % 60);
    r.ip = {192, 168, static_cast<std::uint8_t>(i / 250), static_cast<std::uint8_t>(1 + i % 250)};
    r.mac = {0x00, 0x50, 0xC2, 0x00, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    r.port = 3040;
    return r;
}

std::unique_ptr<CountingDisplay> ShownDisplay()
{
    auto display = std::make_unique<CountingDisplay>();
    display->resize(kWidth, kHeight);
    display->show();
    QApplication::processEvents();
    return display;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

double RepaintMicros(unsigned rows, int scrollPos)
{
    std::mt19937 random(42);
    auto display = ShownDisplay();
    display->m_sortMode = SortByLeft;
    display->m_selected = 2;
    for (unsigned i = 0; i < rows; ++i)
        display->AddDevice(Record(random, i));
    display->OnVScroll(CNetDisplay::SB_THUMBPOSITION, scrollPos);
    display->OnVScroll(CNetDisplay::SB_ENDSCROLL, 0);
    for (int i = 0; i < 20; ++i)  // warm the font and glyph caches
        display->repaint();

    std::vector<double> times;
    const long before = display->paints;
    for (int i = 0; i < kRepaints; ++i) {
        const auto start = Clock::now();
        display->repaint();
        times.push_back(Micros(Clock::now() - start).count());
    }
    if (display->paints - before != kRepaints)
        std::printf("  warning: %ld paints for %d repaints\n", display->paints - before, kRepaints);
    return Median(times);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::printf("netdisplay_bench: control %dx%d px, platform %s\n", kWidth, kHeight,
                qPrintable(QApplication::platformName()));

    // (a) full repaint
    const double six = RepaintMicros(6, 0);
    const double full = RepaintMicros(256, 0);
    const double fullScrolled = RepaintMicros(256, 200);
    std::printf("(a) one full repaint, median of %d:\n", kRepaints);
    std::printf("    6 rows:                    %8.1f us\n", six);
    std::printf("    256 rows, position 0:      %8.1f us\n", full);
    std::printf("    256 rows, position 200:    %8.1f us\n", fullScrolled);
    std::printf("    ratio 256/6 rows:          %8.2f (goal <= 1.5)\n", full / six);

    // (b) AddDevice while growing, sorted by the left column; then the pass
    // of the event loop that paints what the adds asked for
    std::vector<double> times;
    std::vector<double> runs;
    long paints = 0;
    for (int run = 0; run < kGrowRuns; ++run) {
        std::mt19937 random(1000 + static_cast<unsigned>(run));
        auto display = ShownDisplay();
        display->m_sortMode = SortByLeft;
        const long before = display->paints;
        std::vector<DeviceRecord> entries;
        for (unsigned i = 0; i < MaxDevices; ++i)
            entries.push_back(Record(random, i));
        const auto runStart = Clock::now();
        for (const DeviceRecord& entry : entries) {
            const auto start = Clock::now();
            display->AddDevice(entry);
            times.push_back(Micros(Clock::now() - start).count());
        }
        QApplication::processEvents();
        runs.push_back(Micros(Clock::now() - runStart).count() / 1000);
        paints += display->paints - before;
    }
    std::printf("(b) one AddDevice (copy + sort + repaint request), 0 to 256 records, %d runs:\n", kGrowRuns);
    std::printf("    median %8.1f us, 90th percentile %8.1f us, max %8.1f us (%ld paints for %zu adds)\n",
                Median(times), Percentile(times, 0.9), Percentile(times, 1.0), paints, times.size());
    std::printf("    256 adds and the paint that follows: median %.2f ms\n", Median(runs));
    return 0;
}
