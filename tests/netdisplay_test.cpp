// The device list control as a widget: exact pixels of the rows, the frame
// and the selection, the scroll bar and its scroll codes, and clicks.
#include "msgbox.h"
#include "netdisplay.h"
#include "rowfontwarmup.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The size is picked so that six whole rows and a part of a seventh fit: the rows start 2 pixels
// down and are 65 high, and (400 - 2) / 65 is 6. Many literal coordinates below rest on these
// three values, so a change here moves them too.
constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr int kRow = CNetDisplay::RowHeight;

// Records the scroll position each paint used: the rows on screen are the
// ones drawn at the last entry.
class ProbeDisplay : public CNetDisplay {
public:
    // The number of entries serves as the paint count. Offscreen renderings go through paintEvent
    // as well and add an entry, so tests take their counts before they call Render().
    std::vector<int> paintedAt;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Noted before the base class paints, so the entry is the position this very paint starts
        // from.
        paintedAt.push_back(GetScrollPos());
        CNetDisplay::paintEvent(event);
    }
};

// The tag goes into the name, the last IP octet and the last MAC byte and so tells devices apart.
// Both durations are the same for each device, so sorting by left or right meets nothing but ties
// unless a test changes a field.
DeviceRecord Device(std::uint8_t status, std::uint8_t tag = 1)
{
    // Short texts without descenders: the area between x = 120 and 290 of
    // every row, and the gaps between the text lines, carry no ink.
    DeviceRecord r;
    r.status = status;
    r.name = "N" + std::to_string(tag);
    r.description = "DESC";
    r.leftLabel = "L:";
    r.rightLabel = "R:";
    r.leftSeconds = 9;
    r.rightSeconds = 7;
    r.ip = {10, 0, 0, tag};
    r.mac = {0x00, 0x50, 0xC2, 0x01, 0x02, tag};
    return r;
}

// A text line's area, relative to the top-left corner of its row's cell.
struct LineArea {
    // Used in failure messages, and compared with HighlightCase::blueLine to find the line that
    // should be blue, so the two spellings must agree.
    const char* name;
    int x0, y0, x1, y1;  // right and bottom exclusive
};

constexpr LineArea kName{"name", 10, 10, 290, 27};
constexpr LineArea kIp{"ip", 300, 10, kWidth - 12, 27};
constexpr LineArea kDescription{"description", 10, 27, 290, 43};
constexpr LineArea kMac{"mac", 300, 28, kWidth - 12, 43};
constexpr LineArea kLeft{"left", 10, 43, 290, 62};
constexpr LineArea kRight{"right", 300, 43, kWidth - 12, 62};
constexpr LineArea kAllLines[] = {kName, kIp, kDescription, kMac, kLeft, kRight};

// The sunken frame takes columns 0 and 1, so cells begin at column 2.
constexpr int kCellLeft = 2;
// Row 3 at scroll position 2 starts at 2 + 1 * 65 = 67. A row scrolled off the top gets a negative
// value: row 0 at position 1 starts at -63 and its last two lines fall under the frame.
int CellTop(int row, int scrollPos = 0) { return 2 + (row - scrollPos) * kRow; }

// Accepts only pixels that are nearly full blue. A glyph edge half blended into a yellow row has a
// red of about 128 and is left out. Black text on yellow cannot pass at any blend, since neither
// colour has any blue.
bool IsBlue(QRgb c) { return qBlue(c) >= 180 && qRed(c) <= 90 && qGreen(c) <= 90; }

// Holds one shown list without focus, with helpers that add devices, scroll, and paint into an
// image at ratio 1. Tests read expected colours from RowColour() or the palette and compare them
// with pixels of that image. Showing the list may already have painted it, so paint counts are
// compared with a count taken in the test, not with zero.
class NetDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = std::make_unique<ProbeDisplay>();
        display->resize(kWidth, kHeight);
        display->show();
        // The wait comes before clearFocus(), because the focus arrives with the window's exposure
        // and activation and would otherwise come back after it was cleared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(display.get()));
        // Alone in its window the list takes the focus; the pixels checked
        // here are those of a list without it (the focus cue has its own test).
        display->clearFocus();
    }

    void TearDown() override
    {
        // The list has to go first, or it would itself be found among the visible top-level
        // windows. What remains visible then, such as a message box, was left open by the test.
        display.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "left open: " << w->metaObject()->className();
    }

    // Tags go on from the current count, so a second call after five devices starts at tag 6 and
    // names stay distinct. A failed ASSERT leaves only this helper, not the test that called it.
    void Add(std::initializer_list<std::uint8_t> statuses)
    {
        std::uint8_t tag = static_cast<std::uint8_t>(display->GetDeviceCount() + 1);
        for (std::uint8_t s : statuses)
            ASSERT_TRUE(display->AddDevice(Device(s, tag++)));
    }

    void ScrollTo(int position)
    {
        // The first code sets the position without painting and the second paints, as a released
        // thumb does. One call therefore adds a paint at once, so tests that count paints scroll
        // before they take their starting count. The control keeps the position within its range.
        display->OnVScroll(CNetDisplay::SB_THUMBPOSITION, position);
        display->OnVScroll(CNetDisplay::SB_ENDSCROLL, 0);
    }

    // Paints the list anew into an image, whatever the screen shows. An empty region means the
    // whole widget. For a part, the offset is the part's own top-left corner, so its pixels land
    // at the same coordinates as in a full rendering and the two can be compared directly.
    QImage Render(const QRegion& region = QRegion()) const
    {
        QImage image(display->size(), QImage::Format_RGB32);
        image.setDevicePixelRatio(1);
        // A colour the tests expect nowhere, so pixels that were not painted stand out.
        image.fill(Qt::magenta);
        if (region.isEmpty())
            display->render(&image);
        else
            display->render(&image, region.boundingRect().topLeft(), region);
        return image;
    }

    // Takes the colour from the widget's current palette, so the expected frame colours follow the
    // style and colour scheme the test runs with.
    QRgb Role(QPalette::ColorRole role) const { return display->palette().color(role).rgb(); }

    // Pixels of a line area that are not the row's gradient.
    static int Ink(const QImage& image, int rowTop, std::uint8_t status, const LineArea& a,
                   const std::function<bool(QRgb)>& counted = {})
    {
        int n = 0;
        for (int y = a.y0; y < a.y1; ++y) {
            // The gradient depends on the line within the row, so the background is looked up for
            // each y. The status passed in must be the row's own, or the whole area counts as ink.
            const QRgb background = CNetDisplay::RowColour(status, y).rgb();
            for (int x = a.x0; x < a.x1; ++x) {
                const QRgb c = image.pixel(kCellLeft + x, rowTop + y);
                // Without a filter each differing pixel counts, however faint. With one, such as
                // IsBlue, only the differing pixels it accepts count.
                if (c != background && (!counted || counted(c)))
                    ++n;
            }
        }
        return n;
    }

    // Coverage summed over a line area of a status 1 row: black and blue both
    // have no red, and the row's red is 255 throughout.
    static double InkMass(const QImage& image, int rowTop, const LineArea& a)
    {
        // Weights each pixel by how much of it the glyph covers, where Ink() counts it as one: a
        // red of 128 adds (255 - 128) / 255, about 0.5. Bold and regular faces can so be compared
        // by the amount of ink, whichever of the two colours they have.
        double mass = 0;
        for (int y = a.y0; y < a.y1; ++y)
            for (int x = a.x0; x < a.x1; ++x)
                mass += (255 - qRed(image.pixel(kCellLeft + x, rowTop + y))) / 255.0;
        return mass;
    }

    static QImage Area(const QImage& image, int rowTop, const LineArea& a)
    {
        // The copy includes the gradient as well as the text, so two areas are equal only if they
        // come from rows of the same status and have the same glyphs at the same places.
        return image.copy(kCellLeft + a.x0, rowTop + a.y0, a.x1 - a.x0, a.y1 - a.y0);
    }

    std::unique_ptr<ProbeDisplay> display;
};

// ---------------------------------------------------------------- texts

struct DurationCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores. The same goes for the other case tables.
    const char* name;
    std::uint32_t days;
    std::uint8_t hours, minutes, seconds;
    const char* text;
};

class DurationTextTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTextTest, FirstNonZeroUnitChoosesTheForm)
{
    const DurationCase& c = GetParam();
    // The text begins with the largest unit that is not zero and then names all smaller ones,
    // zeros included: 3 hours give "3 hours, 0 minutes, 0 seconds". With all units zero the
    // seconds remain.
    EXPECT_EQ(CNetDisplay::DurationText(c.days, c.hours, c.minutes, c.seconds), QString::fromLatin1(c.text));
}

// The last two rows go to the limits. 65535 days must come out as an unsigned number, and 255
// seconds or minutes are printed as they are, not carried over into the next unit.
const DurationCase kDurations[] = {
    {"SecondsOnly", 0, 0, 0, 9, "9 seconds"},
    {"ZeroSeconds", 0, 0, 0, 0, "0 seconds"},
    {"Minutes", 0, 0, 5, 9, "5 minutes, 9 seconds"},
    {"Hours", 0, 3, 0, 0, "3 hours, 0 minutes, 0 seconds"},
    {"DaysWithZeroHours", 5, 0, 15, 21, "5 days, 0 hours, 15 minutes, 21 seconds"},
    {"SixteenBitDays", 65535, 23, 59, 59, "65535 days, 23 hours, 59 minutes, 59 seconds"},
    {"Byte255", 0, 255, 255, 255, "255 hours, 255 minutes, 255 seconds"},
};

INSTANTIATE_TEST_SUITE_P(Forms, DurationTextTest, ::testing::ValuesIn(kDurations),
                         [](const ::testing::TestParamInfo<DurationCase>& info) { return std::string(info.param.name); });

TEST(NetDisplayTextTest, AddressLines)
{
    DeviceRecord r;
    // The octets are printed in array order. This matters because sorting by IP weighs them the
    // other way round, with ip[3] first.
    r.ip = {192, 168, 1, 50};
    // Values such as 0x00 and 0x0D check that each byte has two digits, and the letters check for
    // lower case.
    r.mac = {0x00, 0x50, 0xC2, 0xAB, 0x0D, 0xEF};
    EXPECT_EQ(CNetDisplay::IpText(r), QStringLiteral("IP Address: 192.168.1.50"));
    EXPECT_EQ(CNetDisplay::MacText(r), QStringLiteral("MAC Address: 00-50-c2-ab-0d-ef"));
}

// ---------------------------------------------------------------- rows

struct GradientCase {
    const char* name;
    std::uint8_t status;
    // The row's first, middle and last line as exact colours. They are written out rather than
    // taken from RowColour(), so the function that other tests use for their expectations is
    // itself pinned down here.
    QRgb line0, line32, line64;
};

class GradientTest : public NetDisplayTest, public ::testing::WithParamInterface<GradientCase> {};

// Column 200 lies in the band that carries no text, so the pixels there are pure gradient.
TEST_P(GradientTest, LinesZeroThirtyTwoAndSixtyFour)
{
    const GradientCase& c = GetParam();
    Add({c.status});
    const QImage image = Render();
    const int top = CellTop(0);
    EXPECT_EQ(image.pixel(200, top + 0), c.line0);
    EXPECT_EQ(image.pixel(200, top + 32), c.line32);
    EXPECT_EQ(image.pixel(200, top + 64), c.line64);
    // Each line is one colour from the cell's left edge to its right edge; the
    // last column is under the frame.
    for (int x = kCellLeft; x <= kWidth - 3; ++x)
        ASSERT_EQ(image.pixel(x, top), c.line0) << "x " << x;
    // One pixel outside the cell on either side the inner frame line shows: Shadow on the left,
    // Midlight on the right.
    EXPECT_EQ(image.pixel(kCellLeft - 1, top), Role(QPalette::Shadow));
    EXPECT_EQ(image.pixel(kWidth - 2, top), Role(QPalette::Midlight));
    // Below the row: the background.
    EXPECT_EQ(image.pixel(200, top + kRow), Role(QPalette::Button));
}

const GradientCase kGradients[] = {
    {"Status1", 1, qRgb(255, 255, 0), qRgb(255, 230, 0), qRgb(255, 205, 0)},
    {"Status255", 255, qRgb(252, 198, 10), qRgb(253, 101, 6), qRgb(254, 4, 1)},
    {"Status0", 0, qRgb(102, 255, 102), qRgb(52, 230, 52), qRgb(2, 205, 2)},
    {"Status2", 2, qRgb(102, 255, 102), qRgb(52, 230, 52), qRgb(2, 205, 2)},
    {"Status254", 254, qRgb(102, 255, 102), qRgb(52, 230, 52), qRgb(2, 205, 2)},
};

INSTANTIATE_TEST_SUITE_P(Status, GradientTest, ::testing::ValuesIn(kGradients),
                         [](const ::testing::TestParamInfo<GradientCase>& info) { return std::string(info.param.name); });

TEST_F(NetDisplayTest, SunkenFrameAroundTheClientAreaOverTheRows)
{
    // Seven rows bring up the scroll bar, so the frame has to end at the client area's right edge
    // and not at the widget's.
    Add({1, 255, 0, 1, 255, 0, 1});
    ScrollTo(1);  // row 0 now covers the frame's top lines
    const QImage image = Render();
    const int w = display->ClientRect().width();
    ASSERT_EQ(w, kWidth - display->ScrollBar()->width());
    const int h = kHeight;
    const QRgb dark = Role(QPalette::Dark), light = Role(QPalette::Light);
    const QRgb shadow = Role(QPalette::Shadow), midlight = Role(QPalette::Midlight);
    // The corner pixels decide who is drawn last: the light right and bottom lines own the corners
    // they share with the dark ones. So (w - 2, 0) is still dark and (w - 1, 0) light, and
    // likewise (0, h - 2) and (0, h - 1). The inner pair of lines follows the same rule one pixel
    // further in.
    struct Px {
        int x, y;
        QRgb colour;
    } const expected[] = {
        {200, 0, dark},       {200, 1, shadow},       {200, h - 1, light},    {200, h - 2, midlight},
        {0, 100, dark},       {1, 100, shadow},       {w - 1, 100, light},    {w - 2, 100, midlight},
        {0, 0, dark},         {w - 2, 0, dark},       {w - 1, 0, light},      {0, h - 2, dark},
        {0, h - 1, light},    {1, 1, shadow},         {w - 3, 1, shadow},     {w - 2, 1, midlight},
        {1, h - 3, shadow},   {1, h - 2, midlight},   {w - 1, h - 1, light},  {w - 2, h - 2, midlight},
    };
    for (const Px& p : expected)
        EXPECT_EQ(image.pixel(p.x, p.y), p.colour) << "at " << p.x << "," << p.y;
    // Just inside the frame: row 1 (status 255) starts at y = 2.
    EXPECT_EQ(image.pixel(200, 2), qRgb(252, 198, 10));
}

// Rows 2, 3 and 4 have three different statuses, so each sampled pixel tells which record was
// drawn there and a list that is off by one row fails at once.
TEST_F(NetDisplayTest, RowsAtScrollPositionTwo)
{
    Add({1, 255, 0, 1, 255, 0, 1, 255});
    ScrollTo(2);
    // Checked first, because every pixel below assumes that the scroll took effect.
    ASSERT_EQ(display->GetScrollPos(), 2);
    const QImage image = Render();
    EXPECT_EQ(image.pixel(200, 2), qRgb(102, 255, 102));   // row 2, line 0
    EXPECT_EQ(image.pixel(200, 66), qRgb(2, 205, 2));      // row 2, line 64
    EXPECT_EQ(image.pixel(200, 67), qRgb(255, 255, 0));    // row 3, line 0
    EXPECT_EQ(image.pixel(200, 132), qRgb(252, 198, 10));  // row 4, line 0
    EXPECT_EQ(image.pixel(200, 1), Role(QPalette::Shadow));
}

TEST_F(NetDisplayTest, BelowTheLastRowIsTheBackground)
{
    Add({0, 0});
    const QImage image = Render();
    EXPECT_EQ(image.pixel(200, CellTop(1) + 64), qRgb(2, 205, 2));
    for (int y = CellTop(2); y < kHeight - 2; ++y)
        ASSERT_EQ(image.pixel(200, y), Role(QPalette::Button)) << "y " << y;
}

TEST_F(NetDisplayTest, SelectedRowHasSevenBlackFrames)
{
    // All three rows have the same status, so the frame is the only thing that can make them
    // differ.
    Add({1, 1, 1});
    display->m_selected = 1;
    display->Refresh();
    const QImage image = Render();
    const QRgb black = qRgb(0, 0, 0);
    const int top = CellTop(1);
    const int middle = top + 32;
    const QRgb line32 = qRgb(255, 230, 0);
    // Left side: x = 2 .. 8.
    for (int x = 2; x < 9; ++x)
        EXPECT_EQ(image.pixel(x, middle), black) << "x " << x;
    EXPECT_EQ(image.pixel(9, middle), line32);
    // Right side: the frame stops one pixel short of the row's right edge.
    for (int x = kWidth - 9; x <= kWidth - 3; ++x)
        EXPECT_EQ(image.pixel(x, middle), black) << "x " << x;
    // The cell spans x = 2 to 638 and the frame's right side covers 631 to 637, so 630 is the
    // first gradient pixel again.
    EXPECT_EQ(image.pixel(kWidth - 10, middle), line32);
    // Top and bottom: 7 lines each.
    for (int y = top; y < top + 7; ++y)
        EXPECT_EQ(image.pixel(200, y), black) << "y " << y;
    EXPECT_EQ(image.pixel(200, top + 7), CNetDisplay::RowColour(1, 7).rgb());
    for (int y = top + kRow - 7; y < top + kRow; ++y)
        EXPECT_EQ(image.pixel(200, y), black) << "y " << y;
    EXPECT_EQ(image.pixel(200, top + kRow - 8), CNetDisplay::RowColour(1, kRow - 8).rgb());
    // The other rows carry no frame.
    EXPECT_EQ(image.pixel(5, CellTop(0) + 32), line32);
    EXPECT_EQ(image.pixel(5, CellTop(2) + 32), line32);
}

TEST_F(NetDisplayTest, SelectionFrameMovesWithItsDevice)
{
    Add({1, 1, 1});
    // The other two devices have 9 left seconds, so this one belongs at row 0 once the list is
    // sorted by the left column.
    display->m_devices[2]->leftSeconds = 1;  // sorts first by the left column
    display->m_selected = 2;
    display->m_sortMode = SortByLeft;
    display->Refresh();
    // m_selected is an index, so the sort has to rewrite it from 2 to 0 for the selection to stay
    // on the same device. Without that the frame would end up on another record.
    ASSERT_EQ(display->m_selected, 0);
    const QImage image = Render();
    EXPECT_EQ(image.pixel(5, CellTop(0) + 32), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(5, CellTop(2) + 32), qRgb(255, 230, 0));
}

struct HighlightCase {
    const char* name;
    std::int32_t mode;
    const char* blueLine;  // nullptr: none
};

class HighlightTest : public NetDisplayTest, public ::testing::WithParamInterface<HighlightCase> {};

// Uses a status 1 row, whose background has no blue at all. No case sets a visibility flag, so the
// test also relies on a new list showing all six lines.
TEST_P(HighlightTest, OnlyTheSortedColumnIsBlue)
{
    const HighlightCase& c = GetParam();
    Add({1});
    display->m_sortMode = c.mode;
    display->Refresh();
    const QImage image = Render();
    for (const LineArea& a : kAllLines) {
        // Makes sure the line has text, since the check for no blue would also hold for an empty
        // area.
        EXPECT_GT(Ink(image, CellTop(0), 1, a), 20) << a.name << " has no text";
        // The pointer is tested first because a std::string must not be built from the null that
        // marks the unsorted case.
        const bool blue = c.blueLine && std::string(c.blueLine) == a.name;
        const int bluePixels = Ink(image, CellTop(0), 1, a, IsBlue);
        if (blue)
            EXPECT_GT(bluePixels, 20) << a.name;
        else
            EXPECT_EQ(bluePixels, 0) << a.name;
    }
}

const HighlightCase kHighlights[] = {
    {"Left", SortByLeft, "left"},
    {"Right", SortByRight, "right"},
    {"Ip", SortByIp, "ip"},
    {"Unsorted", SortNone, nullptr},
};

INSTANTIATE_TEST_SUITE_P(SortModes, HighlightTest, ::testing::ValuesIn(kHighlights),
                         [](const ::testing::TestParamInfo<HighlightCase>& info) { return std::string(info.param.name); });

TEST_F(NetDisplayTest, SortedDurationIsBoldAndTheIpLineKeepsItsFont)
{
    // With a single device the sort has nothing to move, so the pictures differ only in how the
    // lines are drawn.
    Add({1});
    auto renderIn = [&](std::int32_t mode) {
        display->m_sortMode = mode;
        display->Refresh();
        return Render();
    };
    const QImage unsorted = renderIn(SortNone);
    const QImage byLeft = renderIn(SortByLeft);
    const QImage byRight = renderIn(SortByRight);
    const QImage byIp = renderIn(SortByIp);
    const int top = CellTop(0);

    // Bold lays down more ink than the regular face.
    EXPECT_GT(InkMass(byLeft, top, kLeft), InkMass(unsorted, top, kLeft) * 1.2);
    EXPECT_GT(InkMass(byRight, top, kRight), InkMass(unsorted, top, kRight) * 1.2);
    // The other duration stays as it was, black in the regular face.
    EXPECT_EQ(Area(byLeft, top, kRight), Area(unsorted, top, kRight));
    // Compares whole areas, so a change of font, colour or place in the unsorted column would
    // show, even of one pixel.
    EXPECT_EQ(Area(byRight, top, kLeft), Area(unsorted, top, kLeft));
    // The IP line changes colour only: the same pixels carry ink.
    EXPECT_EQ(Ink(byIp, top, 1, kIp), Ink(unsorted, top, 1, kIp));
    for (const LineArea& a : {kName, kDescription, kMac, kLeft, kRight})
        EXPECT_EQ(Area(byIp, top, a), Area(unsorted, top, a)) << a.name;
}

struct GapCase {
    const char* name;
    bool mac, left, right;
};

class MissingLineTest : public NetDisplayTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(MissingLineTest, LeavesAGapAndMovesNothing)
{
    const GapCase& c = GetParam();
    Add({0});
    // Taken before any flag changes and used as the reference for the lines that stay. It has to
    // come from the same device, as Area() compares the text itself.
    const QImage all = Render();
    display->m_showMac = c.mac;
    display->m_showLeft = c.left;
    display->m_showRight = c.right;
    display->Refresh();
    const QImage image = Render();
    const int top = CellTop(0);
    // The name, IP and description lines have no flag in the cases, so they are expected in all of
    // them, also when the three others are off.
    const std::pair<const LineArea&, bool> lines[] = {
        {kName, true}, {kIp, true}, {kDescription, true}, {kMac, c.mac}, {kLeft, c.left}, {kRight, c.right},
    };
    // A line that stays must match the reference pixel for pixel, which shows it did not move up
    // into a gap. A hidden line must leave nothing but the gradient of status 0.
    for (const auto& [area, shown] : lines) {
        if (shown)
            EXPECT_EQ(Area(image, top, area), Area(all, top, area)) << area.name << " moved";
        else
            EXPECT_EQ(Ink(image, top, 0, area), 0) << area.name << " drawn";
    }
}

const GapCase kGaps[] = {
    {"NoMac", false, true, true},
    {"NoLeft", true, false, true},
    {"NoRight", true, true, false},
    {"NamesOnly", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Flags, MissingLineTest, ::testing::ValuesIn(kGaps),
                         [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

// A list's paint leads to the row fonts being warmed up when the event loop
// comes round, off the screen: nothing is painted for it and the list looks
// the same before and after. Whichever list painted first in this process,
// the fonts are warmed up afterwards and a later warm-up draws nothing again.
TEST(NetDisplayWarmUpTest, APaintLeadsToWarmedUpRowFontsWithoutAPaintOrAChangedPixel)
{
    // This list is never shown. Its only paints come from render() below, so the paint count
    // cannot change through an expose from the window system.
    ProbeDisplay fresh;
    fresh.resize(kWidth, kHeight);
    fresh.m_sortMode = SortByRight;
    fresh.m_showMac = true;
    for (std::uint8_t n = 1; n <= 3; ++n)
        ASSERT_TRUE(fresh.AddDevice(Device(static_cast<std::uint8_t>(n % 3), n)));

    auto render = [&fresh] {
        QImage image(fresh.size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        fresh.render(&image);
        return image;
    };
    const QImage first = render();
    // Counted after the first rendering, which adds an entry itself. For the same reason the count
    // is checked again before the second rendering.
    const auto paints = fresh.paintedAt.size();
    // Gives the queued warm-up its turn. Up to here it has only been asked for.
    QApplication::processEvents();
    EXPECT_TRUE(CRowFontWarmUp::IsDone()) << "warmed up once the event loop came round";
    EXPECT_EQ(fresh.paintedAt.size(), paints) << "nothing painted for it";
    EXPECT_EQ(render(), first);
    EXPECT_FALSE(CRowFontWarmUp::Run(fresh.devicePixelRatioF())) << "drawn again";
}

TEST_F(NetDisplayTest, EmptySlotIsReportedAndSkipped)
{
    Add({1, 255, 0});
    // Set up before the rendering, because the message is raised while the list paints.
    platform::MessageRecorder recorder;
    // The list holds plain pointers. The test deletes the record itself, since after the next line
    // nothing else would know it.
    delete display->m_devices[1];
    display->m_devices[1] = nullptr;
    const QImage image = Render();
    ASSERT_FALSE(recorder.texts.isEmpty());
    EXPECT_EQ(recorder.texts.front(), QStringLiteral("null pointer"));
    // The message may come more than once, as one picture can take several looks at the slot, but
    // no other message may be among them.
    EXPECT_EQ(recorder.texts.count(QStringLiteral("null pointer")), recorder.texts.size());
    // The third record moves up into the empty slot's place.
    EXPECT_EQ(image.pixel(200, CellTop(0)), qRgb(255, 255, 0));
    EXPECT_EQ(image.pixel(200, CellTop(1)), qRgb(102, 255, 102));
    EXPECT_EQ(image.pixel(200, CellTop(2)), Role(QPalette::Button));
    // Drops the null slot while the recorder is still alive, so that no later paint comes across
    // it.
    display->ClearDevices();
}

TEST_F(NetDisplayTest, RepaintingPartOfTheControlMatchesAFullPaint)
{
    Add({1, 255, 0, 1, 255, 0, 1, 255, 0});
    // Sorting, MAC line, selection and scrolling are all switched on so that each kind of drawing
    // can be cut by one of the areas below. All right durations are equal, so the sort does not
    // depend on them for the order of the statuses.
    display->m_sortMode = SortByRight;
    display->m_showMac = true;
    display->m_selected = 4;
    display->Refresh();
    ScrollTo(2);
    const QImage full = Render();
    const QRect areas[] = {
        QRect(0, 0, kWidth, 1),                  // the frame only
        QRect(0, 60, kWidth, 10),                // across a row boundary
        QRect(100, CellTop(4, 2) + 30, 300, 5),  // inside the selected row
        QRect(0, CellTop(3, 2), kWidth, 1),      // a row's first line
        QRect(0, CellTop(3, 2) - 1, kWidth, 1),  // the line before it
        QRect(280, 140, 60, 200),                // a column through several rows
        QRect(0, kHeight - 3, kWidth, 3),        // the bottom edge
    };
    // Only the part's own rectangle is compared, as the rest of its image keeps the magenta fill.
    // A row that takes its gradient or text position from the exposed area instead of its own top
    // would differ here.
    for (const QRect& r : areas) {
        const QImage part = Render(QRegion(r));
        EXPECT_EQ(part.copy(r), full.copy(r)) << "area " << r.x() << "," << r.y() << " " << r.width() << "x"
                                              << r.height();
    }
}

// A change of the list asks for a repaint; the event loop paints once when
// it comes round, however many changes came before. A click and the end of a
// scroll action are the user's own and are painted before the call returns.
TEST_F(NetDisplayTest, ListChangesArePaintedOncePerPassUserActionsAtOnce)
{
    // Works off paints still pending from showing the window, which would otherwise be counted as
    // part of the burst.
    QApplication::processEvents();
    const auto before = display->paintedAt.size();
    // Seven additions, a changed sort mode and a Refresh() are many requests, and they must merge
    // into a single paint. The sixth addition also brings up the scroll bar without causing an
    // extra one.
    Add({1, 255, 0, 1, 255, 0, 1});
    display->m_sortMode = SortByIp;
    display->Refresh();
    EXPECT_EQ(display->paintedAt.size(), before) << "nothing is painted while the list changes";
    QApplication::processEvents();
    EXPECT_EQ(display->paintedAt.size(), before + 1);
    QApplication::processEvents();
    EXPECT_EQ(display->paintedAt.size(), before + 1) << "nothing more once painted";

    display->ClearDevices();
    EXPECT_EQ(display->paintedAt.size(), before + 1);
    QApplication::processEvents();
    EXPECT_EQ(display->paintedAt.size(), before + 2);

    // The list is empty by now. Even a click that hits no row is painted at once, with no event
    // loop in between.
    display->OnLButtonUp(10);
    EXPECT_EQ(display->paintedAt.size(), before + 3);
    display->OnVScroll(CNetDisplay::SB_ENDSCROLL, 0);
    EXPECT_EQ(display->paintedAt.size(), before + 4);
}

// What the window shows after a burst painted in one pass: the same pixels
// as the same rows painted at once, in a list that got them already sorted.
TEST_F(NetDisplayTest, APaintedBurstLooksLikeTheSameRowsPaintedAtOnce)
{
    // Reads what the window already shows and causes no paint of the list, unlike Render(). Only
    // this way can the test tell whether the pass through the event loop left the right picture.
    auto shown = [](QWidget* w) {
        return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    display->m_sortMode = SortByLeft;
    display->m_showMac = true;
    QApplication::processEvents();
    const std::uint8_t statuses[] = {0, 1, 255, 2};
    for (std::uint8_t n = 1; n <= 12; ++n) {
        DeviceRecord r = Device(statuses[n % 4], n);
        // Gives 2, 4, 1, 3, 0 for n = 1 to 5 and then repeats, so most additions are sorted in
        // between earlier rows and each value comes up more than once.
        r.leftSeconds = static_cast<std::uint8_t>((n * 7) % 5);  // ties, and not in arrival order
        ASSERT_TRUE(display->AddDevice(r));
        // Selecting and scrolling happen in the middle of the burst, so the later additions have
        // to carry the selected index along while the position stays. ScrollTo() also paints at
        // once, which gives the final pass an older picture to replace.
        if (n == 4)
            display->m_selected = 1;
        if (n == 8)
            ScrollTo(2);
    }
    QApplication::processEvents();
    const QImage burst = shown(display.get());
    EXPECT_EQ(burst, Render()) << "the pass painted the list as it stands";

    ProbeDisplay atOnce;
    atOnce.resize(kWidth, kHeight);
    atOnce.m_sortMode = SortByLeft;
    atOnce.m_showMac = true;
    // Records are copied in their final order, so each addition is already in place and the second
    // list has nothing to move.
    for (std::uint32_t i = 0; i < display->GetDeviceCount(); ++i)
        atOnce.AddDevice(*display->At(i));
    atOnce.m_selected = display->m_selected;
    atOnce.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&atOnce));
    atOnce.clearFocus();  // like the fixture's list: no focus cue in either picture
    // Comes after the records are in, since the position is limited to the rows there are.
    atOnce.OnVScroll(CNetDisplay::SB_THUMBPOSITION, display->GetScrollPos());
    atOnce.OnVScroll(CNetDisplay::SB_ENDSCROLL, 0);
    QApplication::processEvents();
    EXPECT_EQ(shown(&atOnce), burst);
    atOnce.hide();
}

// ---------------------------------------------------------------- a burst, reply by reply

// The list as exchange passes over the whole list kept it: the reference for
// the order, the selection and the scroll position after every reply.
class PassesReference {
public:
    // Used by making the same calls on it as on the control and comparing names, selected and
    // scroll after each reply. It keeps its own copies of the records and no widget.
    explicit PassesReference(std::int32_t mode) : m_mode(mode) {}

    std::vector<std::string> names;
    // An index into the rows, -1 for no selection. Sort() moves it along with its record.
    int selected = -1;
    int scroll = 0;

    void Add(const DeviceRecord& r)
    {
        // A full list drops the reply and does not sort either, so a changed mode has no effect
        // through a dropped reply.
        if (m_rows.size() == MaxDevices)
            return;
        m_rows.push_back(r);
        Fit();
        Sort();
    }
    void SetMode(std::int32_t mode) { m_mode = mode; }
    void Select(int index) { selected = index; }
    // Needs at least one row, because std::clamp requires a lower bound that is not above the
    // upper one. The burst cases scroll after eight replies or more.
    void ScrollTo(int position) { scroll = std::clamp(position, 0, static_cast<int>(m_rows.size()) - 1); }

private:
    void Fit()
    {
        // Six rows is where the scroll bar appears. Below that the position is forced to 0, as
        // nothing could scroll back.
        if (m_rows.size() >= 6)
            scroll = std::clamp(scroll, 0, static_cast<int>(m_rows.size()) - 1);
        else
            scroll = 0;
    }
    // Strictly greater, which Sort() depends on: equal records are not exchanged, so ties keep
    // their order and the passes come to an end.
    bool Greater(const DeviceRecord& a, const DeviceRecord& b) const
    {
        switch (m_mode) {
        case SortByLeft:
            return std::tie(a.leftDays, a.leftHours, a.leftMinutes, a.leftSeconds) >
                   std::tie(b.leftDays, b.leftHours, b.leftMinutes, b.leftSeconds);
        case SortByRight:
            return std::tie(a.rightDays, a.rightHours, a.rightMinutes, a.rightSeconds) >
                   std::tie(b.rightDays, b.rightHours, b.rightMinutes, b.rightSeconds);
        default: {
            auto key = [](const DeviceRecord& r) {
                return (std::uint32_t{r.ip[3]} << 24) | (std::uint32_t{r.ip[2]} << 16) | (std::uint32_t{r.ip[1]} << 8) |
                       r.ip[0];
            };
            return key(a) > key(b);
        }
        }
    }
    void Sort()
    {
        // Any other mode leaves the rows as they arrived. The names are still renewed, since Add()
        // has appended a row.
        if (m_mode != SortByLeft && m_mode != SortByRight && m_mode != SortByIp)
            return Names();
        if (m_rows.size() < 2)
            return Names();
        // Neighbours are exchanged until a whole pass changes nothing. Only adjacent rows change
        // places, which makes it simple to follow the selection and keeps ties in order.
        bool swapped = true;
        while (swapped) {
            swapped = false;
            for (std::size_t i = 0; i + 1 < m_rows.size(); ++i) {
                if (Greater(m_rows[i], m_rows[i + 1])) {
                    std::swap(m_rows[i], m_rows[i + 1]);
                    // The selection follows its record: with row 3 selected, exchanging rows 2 and
                    // 3 makes it 2. The second test must be an else, or an index just moved from i
                    // to i + 1 would be moved straight back.
                    if (selected == static_cast<int>(i))
                        selected = static_cast<int>(i + 1);
                    else if (selected == static_cast<int>(i + 1))
                        selected = static_cast<int>(i);
                    swapped = true;
                }
            }
        }
        Names();
    }
    void Names()
    {
        names.clear();
        for (const DeviceRecord& r : m_rows)
            names.push_back(r.name);
    }

    std::int32_t m_mode;
    std::vector<DeviceRecord> m_rows;
};

struct BurstCase {
    const char* name;
    std::int32_t mode;
    // How many devices are added one after another. The three "after" values below are compared
    // with the index of the reply about to be added, so selectAfter 5 acts when five rows are in
    // the list.
    unsigned replies;
    int keyRange;  // keys drawn from 0 to keyRange - 1: small ranges give ties; 0: falling keys
    // Between replies, as the user might: select a row, scroll, or change the
    // sort mode the way the host writes it (without a Refresh).
    unsigned selectAfter;
    int selectRow;
    unsigned scrollAfter;
    int scrollTo;
    unsigned modeAfter;
    std::int32_t newMode;
};

// Above any reply count in the table, so the step it stands for does not happen.
constexpr unsigned kNever = 100000;

class BurstTest : public NetDisplayTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(BurstTest, EachReplyLeavesOrderSelectionAndScrollAsExchangePassesDid)
{
    const BurstCase& c = GetParam();
    // A fixed seed makes each case run with the same keys every time, so a failure at a given
    // reply can be repeated.
    std::mt19937 random(7 + c.replies);
    // Each call draws a new number, so the fields of one record differ from each other. With a key
    // range of 0 the key falls by one per reply instead: 255 for reply 0, 254 for reply 1.
    auto key = [&](unsigned n) -> std::uint8_t {
        if (c.keyRange == 0)
            return static_cast<std::uint8_t>(255 - n % 256);
        return static_cast<std::uint8_t>(random() % static_cast<unsigned>(c.keyRange));
    };
    display->m_sortMode = c.mode;
    PassesReference reference(c.mode);
    for (unsigned n = 0; n < c.replies; ++n) {
        // The user's steps come before reply n is added, and both the control and the reference
        // get them in the same order. The checks after the addition then cover their effect as
        // well.
        if (n == c.selectAfter) {
            display->m_selected = c.selectRow;
            reference.Select(c.selectRow);
        }
        if (n == c.scrollAfter) {
            ScrollTo(c.scrollTo);
            reference.ScrollTo(c.scrollTo);
        }
        if (n == c.modeAfter) {
            // Written to the field alone, so the rows stay as they are until the next AddDevice()
            // sorts them by the new mode.
            display->m_sortMode = c.newMode;
            reference.SetMode(c.newMode);
        }
        DeviceRecord r;
        // The name is the record's identity in the comparison. As it is unique, two records with
        // equal keys in the wrong order are noticed.
        r.name = "r" + std::to_string(n);
        // The reply number is split over two bytes, so addresses stay distinct past 256 replies:
        // reply 256 ends in 01, 00.
        r.mac = {0x02, 0, 0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        // Halving makes days tie more often than the other units, so the smaller units have to
        // decide: keys 0, 1 and 2 give days 0, 0 and 1.
        r.leftDays = key(n) / 2;
        r.leftHours = key(n);
        r.leftMinutes = 0;
        r.leftSeconds = key(n);
        r.rightDays = key(n) / 3;
        r.rightMinutes = key(n);
        r.rightSeconds = key(n);
        r.ip = {key(n), 18, key(n), key(n)};
        // The result is not looked at, because in the longest case the list may be full. The
        // reference drops such a reply too, and the comparison shows whether both agree.
        display->AddDevice(r);
        reference.Add(r);

        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < display->GetDeviceCount(); ++i)
            names.push_back(display->At(i)->name);
        // Compared after each reply and not only at the end, so a failure names the first reply
        // where the two part ways.
        ASSERT_EQ(names, reference.names) << "after reply " << n;
        ASSERT_EQ(display->m_selected, reference.selected) << "after reply " << n;
        ASSERT_EQ(display->GetScrollPos(), reference.scroll) << "after reply " << n;
        ASSERT_EQ(display->ScrollBar()->value(), reference.scroll) << "after reply " << n;
    }
}

// In the falling case each new record goes to row 0 and pushes the selection down by one: row 5,
// selected when six rows are in, ends at row 49 after 50 replies. Two cases, the last-row one and
// the full-list one, select the last row of the moment.
const BurstCase kBursts[] = {
    {"LeftManyTies", SortByLeft, 60, 3, 5, 2, 20, 4, kNever, 0},
    {"LeftFewTies", SortByLeft, 80, 40, 10, 9, 30, 12, kNever, 0},
    {"RightFallingKeysPassTheSelection", SortByRight, 50, 0, 6, 5, 10, 3, kNever, 0},
    {"IpWithTies", SortByIp, 120, 4, 40, 30, 50, 60, kNever, 0},
    {"IpFullListAndBeyond", SortByIp, 260, 200, 100, 99, 150, 140, kNever, 0},
    {"SelectionOnTheLastRow", SortByIp, 40, 10, 8, 7, kNever, 0, kNever, 0},
    {"UnsortedKeepsArrival", SortNone, 30, 5, 3, 1, 8, 2, kNever, 0},
    {"ModeSetWithoutRefreshSortsAtTheNextReply", SortNone, 40, 6, 5, 3, 12, 6, 20, SortByLeft},
    {"ModeChangedMidBurst", SortByRight, 50, 5, 4, 2, 25, 8, 30, SortByIp},
    {"OtherModeValuesDoNotSort", 7, 20, 5, 2, 1, kNever, 0, kNever, 0},
};

INSTANTIATE_TEST_SUITE_P(Bursts, BurstTest, ::testing::ValuesIn(kBursts),
                         [](const ::testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- scroll bar

TEST_F(NetDisplayTest, ScrollBarShownFromTheSixthRecordUntilCleared)
{
    QScrollBar* bar = display->ScrollBar();
    Add({1, 1, 1, 1, 1});
    EXPECT_FALSE(display->IsScrollBarShown());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(display->ClientRect(), display->rect());

    Add({1});
    EXPECT_TRUE(display->IsScrollBarShown());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->minimum(), 0);
    // The maximum is the row count minus one, not minus the rows in view, so even the last row can
    // be scrolled to the top.
    EXPECT_EQ(bar->maximum(), 5);
    // A page is a single row, so a click in the track moves the list as far as an arrow does.
    EXPECT_EQ(bar->pageStep(), 1);
    // The bar is inside the control, on its right edge, and outside the client area.
    EXPECT_EQ(bar->geometry().right(), kWidth - 1);
    EXPECT_EQ(bar->geometry().height(), kHeight);
    EXPECT_EQ(display->ClientRect().width(), kWidth - bar->width());

    Add({1, 1});
    EXPECT_EQ(bar->maximum(), 7);

    display->ClearDevices();
    EXPECT_FALSE(display->IsScrollBarShown());
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(NetDisplayTest, FittingTheBarKeepsThePositionWhileTheBarIsShown)
{
    Add({1, 1, 1, 1, 1, 1, 1, 1});
    ScrollTo(4);
    Add({1});
    EXPECT_EQ(display->GetScrollPos(), 4);
    // Position 8 is the last one for nine rows. Adding two more raises the maximum to 10 and must
    // leave the position where it is.
    ScrollTo(8);
    Add({1, 1});
    EXPECT_EQ(display->GetScrollPos(), 8);
    // The range only shrinks by clearing, which hides the bar and so starts
    // the next list from its first row; the bar shown again keeps that.
    display->ClearDevices();
    Add({1, 1, 1, 1, 1, 1});
    EXPECT_EQ(display->GetScrollPos(), 0);
}

// Without a bar nothing could scroll back to rows above the control: a list
// too short for the bar is drawn from its first row.
TEST_F(NetDisplayTest, AShortListAfterAScrolledOneStartsAtItsFirstRow)
{
    Add({1, 1, 1, 1, 1, 1, 1, 1});
    ScrollTo(4);
    display->ClearDevices();
    EXPECT_EQ(display->GetScrollPos(), 0);
    Add({1, 1, 1});
    EXPECT_EQ(display->GetScrollPos(), 0);
    // y = 100 lies in the second band, as 100 / 65 is 1. With a position left over from the longer
    // list the same click would look for a row past the end.
    display->OnLButtonUp(100);
    EXPECT_EQ(display->m_selected, 1) << "clicks use the rows as drawn";
}

struct ScrollCase {
    const char* name;
    // Passed as a plain number, so that codes outside the known range can be tried too.
    int code;
    int from;
    // The second argument of OnVScroll(). It counts for the thumb position code alone; the
    // tracking case passes 6 as well and must stay at 3.
    int thumb;
    int to;
    bool repaints;
    bool error;
};

class ScrollCodeTest : public NetDisplayTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollCodeTest, MovesByWholeRows)
{
    const ScrollCase& c = GetParam();
    Add({1, 1, 1, 1, 1, 1, 1, 1});  // positions 0 to 7
    ScrollTo(c.from);
    ASSERT_EQ(display->GetScrollPos(), c.from);
    platform::MessageRecorder recorder;
    // Taken after ScrollTo(), which ends with a paint of its own.
    const auto paints = display->paintedAt.size();

    display->OnVScroll(c.code, c.thumb);

    EXPECT_EQ(display->GetScrollPos(), c.to);
    EXPECT_EQ(display->ScrollBar()->value(), c.to);
    // No events are processed before this check, so it counts only paints made inside the call. A
    // move by itself paints nothing at once; the end of the scroll action does.
    EXPECT_EQ(display->paintedAt.size() - paints, c.repaints ? 1u : 0u);
    if (c.error)
        EXPECT_EQ(recorder.texts, QStringList{QStringLiteral("Scrolling Error")});
    else
        EXPECT_TRUE(recorder.texts.isEmpty());
}

// The numbers 0 to 8 are the Windows scroll bar codes from line up to end scroll. Moves stop at 0
// and 7, the ends for eight rows. A code outside that range leaves the position alone and reports
// one message.
const ScrollCase kScrollCodes[] = {
    {"LineUp", 0, 3, 0, 2, false, false},
    {"LineUpAtTop", 0, 0, 0, 0, false, false},
    {"LineDown", 1, 3, 0, 4, false, false},
    {"LineDownAtLimit", 1, 7, 0, 7, false, false},
    {"PageUpIsOneRow", 2, 3, 0, 2, false, false},
    {"PageUpAtTop", 2, 0, 0, 0, false, false},
    {"PageDownIsOneRow", 3, 3, 0, 4, false, false},
    {"PageDownAtLimit", 3, 7, 0, 7, false, false},
    {"ThumbPosition", 4, 3, 6, 6, false, false},
    {"ThumbPositionKeptInRange", 4, 3, 50, 7, false, false},
    {"ThumbTrackStays", 5, 3, 6, 3, false, false},
    {"Top", 6, 5, 0, 0, false, false},
    {"Bottom", 7, 3, 0, 7, false, false},
    {"EndScrollRepaints", 8, 3, 0, 3, true, false},
    {"Code9IsAnError", 9, 3, 0, 3, false, true},
    {"NegativeCodeIsAnError", -1, 3, 0, 3, false, true},
};

INSTANTIATE_TEST_SUITE_P(Codes, ScrollCodeTest, ::testing::ValuesIn(kScrollCodes),
                         [](const ::testing::TestParamInfo<ScrollCase>& info) { return std::string(info.param.name); });

// Asks the style where an arrow, the thumb or the track lies, from the bar's present state. The
// thumb and the track beside it move with the position, so their rectangles have to be fetched
// again after each scroll.
QRect BarPart(QScrollBar* bar, QStyle::SubControl part)
{
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = Qt::Vertical;
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    // The event goes straight to the widget and is handled before this returns. `button` is the
    // one that changed and `held` those down afterwards: a press has the left button in both, a
    // move only in `held`, a release only in `button`.
    QMouseEvent event(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

TEST_F(NetDisplayTest, DraggingTheThumbMovesTheRowsOnlyOnRelease)
{
    Add({1, 255, 0, 1, 255, 0, 1, 255});
    QScrollBar* bar = display->ScrollBar();
    const QRect thumb = BarPart(bar, QStyle::SC_ScrollBarSlider);
    const QRect groove = BarPart(bar, QStyle::SC_ScrollBarGroove);
    ASSERT_TRUE(thumb.isValid());
    const QPoint start = thumb.center();
    // Puts the thumb's middle half its height above the bottom of the groove, which is as far down
    // as the thumb can go.
    const QPoint end(start.x(), groove.bottom() - thumb.height() / 2);

    SendMouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    SendMouse(bar, QEvent::MouseMove, (start + end) / 2, Qt::NoButton, Qt::LeftButton);
    SendMouse(bar, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(bar->isSliderDown());
    // Read before the release. While the thumb is held the bar's slider position runs ahead of the
    // list's scroll position, and the release must bring the list to this value.
    const int dropped = bar->sliderPosition();
    ASSERT_GT(dropped, 0);  // the thumb follows the mouse
    EXPECT_EQ(display->GetScrollPos(), 0);
    for (int p : display->paintedAt)
        EXPECT_EQ(p, 0);
    EXPECT_EQ(Render().pixel(200, 2), qRgb(255, 255, 0));  // still row 0

    // Counted after the Render() above, which adds a paint at position 0.
    const auto paints = display->paintedAt.size();
    SendMouse(bar, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(display->GetScrollPos(), dropped);
    EXPECT_EQ(bar->value(), dropped);
    ASSERT_GT(display->paintedAt.size(), paints);
    EXPECT_EQ(display->paintedAt.back(), dropped);
    // The top row must now be the record with the dropped index, so its first gradient line is
    // expected at y = 2.
    EXPECT_EQ(Render().pixel(200, 2), CNetDisplay::RowColour(display->m_devices[static_cast<std::size_t>(dropped)]->status, 0).rgb());
}

TEST_F(NetDisplayTest, ArrowAndPageClicksMoveOneRowAtOnce)
{
    Add({1, 1, 1, 1, 1, 1, 1, 1});
    QApplication::processEvents();  // the rows are painted once the event loop comes round
    QScrollBar* bar = display->ScrollBar();
    platform::MessageRecorder recorder;

    const QPoint down = BarPart(bar, QStyle::SC_ScrollBarAddLine).center();
    SendMouse(bar, QEvent::MouseButtonPress, down, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(display->GetScrollPos(), 1);
    ASSERT_FALSE(display->paintedAt.empty());
    // Checked while the button is still down: a press alone must both move the rows and paint
    // them.
    EXPECT_EQ(display->paintedAt.back(), 1) << "the rows waited for the release";
    SendMouse(bar, QEvent::MouseButtonRelease, down, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(display->paintedAt.back(), 1);

    // Fetched after the arrow click, since that moved the thumb.
    const QRect thumb = BarPart(bar, QStyle::SC_ScrollBarSlider);
    // Three pixels below the thumb is inside the track. The assertion after it confirms this for
    // the style in use, whose thumb may be short or long.
    const QPoint page(thumb.center().x(), thumb.bottom() + 3);
    ASSERT_TRUE(BarPart(bar, QStyle::SC_ScrollBarAddPage).contains(page));
    SendMouse(bar, QEvent::MouseButtonPress, page, Qt::LeftButton, Qt::LeftButton);
    SendMouse(bar, QEvent::MouseButtonRelease, page, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(display->GetScrollPos(), 2);
    EXPECT_EQ(display->paintedAt.back(), 2);

    const QPoint up = BarPart(bar, QStyle::SC_ScrollBarSubLine).center();
    SendMouse(bar, QEvent::MouseButtonPress, up, Qt::LeftButton, Qt::LeftButton);
    SendMouse(bar, QEvent::MouseButtonRelease, up, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(display->GetScrollPos(), 1);
    EXPECT_EQ(display->paintedAt.back(), 1);
    EXPECT_TRUE(recorder.texts.isEmpty());
}

// Held down, an arrow and the track repeat by the scroll bar's own timer;
// each repeat moves the rows by one, while the button is still down.
TEST_F(NetDisplayTest, HeldArrowAndTrackMoveTheRowsAtEachRepeat)
{
    // Sixteen rows leave room for both holds, the arrow to position 4 and the track three further,
    // even if some extra repeats come in before the release.
    Add({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    QScrollBar* bar = display->ScrollBar();
    platform::MessageRecorder recorder;
    // Held until a paint shows the rows from position `until` on: each repeat
    // of the bar's own timer is followed by its paint, however long the
    // machine takes (a sanitizer build, a busy machine); the cap only ends a
    // test that fails.
    auto hold = [&](QPoint at, int until) {
        SendMouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        // Runs the event loop while waiting, which lets the bar's timer fire and the rows be
        // painted.
        const bool reached = QTest::qWaitFor(
            [&] {
                const std::vector<int>& p = display->paintedAt;
                return std::any_of(p.begin(), p.end(), [until](int position) { return position >= until; });
            },
            60'000);
        EXPECT_TRUE(reached) << "no paint at position " << until << " or beyond";
        // Copied before the release, so a paint caused by letting go cannot pass for one made
        // while the button was held.
        const std::vector<int> painted = display->paintedAt;
        SendMouse(bar, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        return painted;
    };
    // Each position from first to last must have been painted. A list that jumped from 1 to 4
    // would reach the goal but fail here.
    auto expectShown = [](const std::vector<int>& painted, int first, int last) {
        for (int row = first; row <= last; ++row)
            EXPECT_NE(std::find(painted.begin(), painted.end(), row), painted.end()) << "rows never shown from " << row;
    };

    const std::vector<int> byArrow = hold(BarPart(bar, QStyle::SC_ScrollBarAddLine).center(), 4);
    ASSERT_GE(display->GetScrollPos(), 4) << "the arrow did not repeat";
    expectShown(byArrow, 1, 4);

    // Drops the arrow's positions, so that they cannot satisfy the wait or the checks for the
    // track.
    display->paintedAt.clear();
    const QRect thumb = BarPart(bar, QStyle::SC_ScrollBarSlider);
    // Just above the lower arrow, at the far end of the track. Paging stops once the thumb gets to
    // the mouse, so the point has to be well away from it.
    const QPoint track(thumb.center().x(), BarPart(bar, QStyle::SC_ScrollBarAddLine).top() - 2);
    ASSERT_TRUE(BarPart(bar, QStyle::SC_ScrollBarAddPage).contains(track));
    // The arrow may have repeated more than four times on a slow machine, so the track's goal is
    // counted from where the list really is.
    const int from = display->GetScrollPos();
    const std::vector<int> byTrack = hold(track, from + 3);
    ASSERT_GE(display->GetScrollPos(), from + 3) << "the track did not repeat";
    expectShown(byTrack, from + 1, from + 3);
    EXPECT_TRUE(recorder.texts.isEmpty());
}

TEST_F(NetDisplayTest, WheelDoesNotScroll)
{
    Add({1, 1, 1, 1, 1, 1, 1, 1});
    ScrollTo(3);
    // The bar is tried as well as the list, because a plain QScrollBar scrolls on wheel events by
    // itself. Position 3 is in the middle of the range, so a move either way would show.
    for (QWidget* target : {static_cast<QWidget*>(display.get()), static_cast<QWidget*>(display->ScrollBar())}) {
        const QPointF at(5, 100);
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        EXPECT_EQ(display->GetScrollPos(), 3);
        EXPECT_EQ(display->ScrollBar()->value(), 3);
    }
}

// ---------------------------------------------------------------- clicks

struct ClickCase {
    const char* name;
    int rows;
    int scroll;
    int y;
    int selected;
};

class ClickTest : public NetDisplayTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickTest, SelectsTheBandUnderTheMouse)
{
    const ClickCase& c = GetParam();
    for (int i = 0; i < c.rows; ++i)
        Add({1});
    ScrollTo(c.scroll);
    // Starts from a selected row, so a click below the rows has to clear the selection and not
    // merely leave it empty.
    display->m_selected = 0;
    const auto paints = display->paintedAt.size();
    // Sent to the window instead of the widget, so the click takes Qt's normal way to the list.
    QTest::mouseClick(display->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, c.y));
    EXPECT_EQ(display->m_selected, c.selected);
    EXPECT_GT(display->paintedAt.size(), paints);
}

// The band is y / 65 plus the scroll position, measured from the control's top edge and not from
// the first row at y = 2. So y = 66 gives band 1, although row 0 is still drawn there. y = 195
// gives band 3, which three rows do not have, and the selection becomes -1.
const ClickCase kClicks[] = {
    {"InsideRow1", 3, 0, 100, 1},
    {"BelowTheLastRow", 3, 0, 195, -1},
    {"BottomLineOfRow0SelectsRow1", 3, 0, 66, 1},
    {"TopOfTheControl", 3, 0, 0, 0},
    {"ScrolledByTwo", 8, 2, 10, 2},
    {"ScrolledByTwoNextBand", 8, 2, 65, 3},
    {"EmptyList", 0, 0, 10, -1},
};

INSTANTIATE_TEST_SUITE_P(Bands, ClickTest, ::testing::ValuesIn(kClicks),
                         [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

TEST_F(NetDisplayTest, ClicksStayWithTheListAndIgnoreOtherButtons)
{
    // The test needs a list inside a parent, so the fixture's own window is closed first.
    display.reset();
    QWidget host;
    host.resize(kWidth + 40, kHeight + 40);
    // The host becomes its parent and deletes it, so the test does not.
    auto* list = new ProbeDisplay;
    list->setParent(&host);
    list->setGeometry(20, 20, kWidth, kHeight);
    int hostPresses = 0;
    // Counts presses and releases that reach the host and lets them pass on. A mouse event that
    // the list does not accept would go on to its parent and be counted here.
    struct Counter : QObject {
        int* n;
        explicit Counter(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)
                ++*n;
            return false;
        }
    } counter(&hostPresses);
    host.installEventFilter(&counter);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    list->AddDevice(Device(1));
    list->AddDevice(Device(1));

    // The list sits 20 pixels in, so window position (220, 120) is (200, 100) in the list, which
    // is row 1.
    QTest::mouseClick(host.windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(220, 20 + 100));
    EXPECT_EQ(list->m_selected, -1);
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(220, 20 + 100));
    EXPECT_EQ(list->m_selected, 1);
    // Covers the right click too: it selects nothing, but the list still keeps it from the host.
    EXPECT_EQ(hostPresses, 0);
    host.close();
}

// ---------------------------------------------------------------- keys

// The fixture's list shows six whole rows: (400 - 2) / 65.
constexpr int kRowsInView = 6;

struct KeyCase {
    const char* name;
    int rows;
    int scroll;    // position before the key
    int selected;  // selection before the key
    int key;
    int selectedAfter;
    int scrollAfter;
};

class KeyTest : public NetDisplayTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, MovesTheSelectionAndKeepsItInView)
{
    const KeyCase& c = GetParam();
    // The expected positions in the table are worked out for six rows in view and mean nothing
    // with another number.
    ASSERT_EQ(display->RowsInView(), kRowsInView);
    for (int i = 0; i < c.rows; ++i)
        Add({1});
    ScrollTo(c.scroll);
    ASSERT_EQ(display->GetScrollPos(), c.scroll);
    display->m_selected = c.selected;
    const auto paints = display->paintedAt.size();
    platform::MessageRecorder recorder;

    QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
    QApplication::sendEvent(display.get(), &press);

    // Holds for the empty list as well: a navigation key is taken even when there is nothing to
    // move.
    EXPECT_TRUE(press.isAccepted());
    EXPECT_EQ(display->m_selected, c.selectedAfter);
    EXPECT_EQ(display->GetScrollPos(), c.scrollAfter);
    EXPECT_EQ(display->ScrollBar()->value(), c.scrollAfter);
    // An empty list has no row whose frame could be looked at.
    if (c.rows > 0) {
        // The key's repaint may still be waiting in the event loop, so it is given its turn before
        // the paints are counted.
        QCoreApplication::processEvents();
        ASSERT_GT(display->paintedAt.size(), paints);
        EXPECT_EQ(display->paintedAt.back(), c.scrollAfter);
        // The selected row is whole in view: its frame's top and bottom lines.
        const QImage image = Render();
        // With both the first and the last line of the row in the frame's black, the whole row
        // lies inside the view.
        const int top = CellTop(c.selectedAfter, c.scrollAfter);
        EXPECT_EQ(image.pixel(200, top), qRgb(0, 0, 0));
        EXPECT_EQ(image.pixel(200, top + kRow - 1), qRgb(0, 0, 0));
    }
    EXPECT_TRUE(recorder.texts.isEmpty());
}

// A page is five rows, one less than the view: from row 4 to row 9. The list scrolls only as far
// as needed, so row 9 at the bottom edge means position 9 - 5 = 4, and row 19 means 14. A row
// above the view becomes the top row. Without a selection Home and End still go to the ends.
const KeyCase kKeys[] = {
    // No selection: the first key picks the top row of the view.
    {"DownWithoutSelection", 20, 0, -1, Qt::Key_Down, 0, 0},
    {"UpWithoutSelection", 20, 0, -1, Qt::Key_Up, 0, 0},
    {"PageDownWithoutSelectionScrolled", 20, 7, -1, Qt::Key_PageDown, 7, 7},
    {"PageUpWithoutSelectionScrolled", 20, 7, -1, Qt::Key_PageUp, 7, 7},
    {"HomeWithoutSelectionScrolled", 20, 7, -1, Qt::Key_Home, 0, 0},
    {"EndWithoutSelection", 20, 0, -1, Qt::Key_End, 19, 14},
    // At the top.
    {"UpAtTheTop", 20, 0, 0, Qt::Key_Up, 0, 0},
    {"PageUpAtTheTop", 20, 0, 0, Qt::Key_PageUp, 0, 0},
    {"HomeAtTheTop", 20, 0, 0, Qt::Key_Home, 0, 0},
    {"DownFromTheTop", 20, 0, 0, Qt::Key_Down, 1, 0},
    {"PageDownFromTheTop", 20, 0, 0, Qt::Key_PageDown, 5, 0},
    {"EndFromTheTop", 20, 0, 0, Qt::Key_End, 19, 14},
    // Inside the view, and across its lower edge.
    {"DownInsideTheView", 20, 0, 3, Qt::Key_Down, 4, 0},
    {"DownOutOfTheView", 20, 0, 5, Qt::Key_Down, 6, 1},
    {"PageDownOutOfTheView", 20, 0, 4, Qt::Key_PageDown, 9, 4},
    {"PageUpInsideTheView", 20, 0, 5, Qt::Key_PageUp, 0, 0},
    {"PageUpNearTheTop", 20, 0, 3, Qt::Key_PageUp, 0, 0},
    // At the end.
    {"DownAtTheEnd", 20, 14, 19, Qt::Key_Down, 19, 14},
    {"PageDownAtTheEnd", 20, 14, 19, Qt::Key_PageDown, 19, 14},
    {"EndAtTheEnd", 20, 14, 19, Qt::Key_End, 19, 14},
    {"PageDownNearTheEnd", 20, 10, 17, Qt::Key_PageDown, 19, 14},
    {"UpFromTheEnd", 20, 14, 19, Qt::Key_Up, 18, 14},
    {"HomeFromTheEnd", 20, 14, 19, Qt::Key_Home, 0, 0},
    // Scrolled: across the upper edge, and a selection out of view.
    {"UpOutOfTheView", 20, 7, 7, Qt::Key_Up, 6, 6},
    {"PageUpOutOfTheView", 20, 7, 8, Qt::Key_PageUp, 3, 3},
    {"UpWithTheSelectionAboveTheView", 20, 10, 3, Qt::Key_Up, 2, 2},
    {"DownWithTheSelectionBelowTheView", 20, 0, 15, Qt::Key_Down, 16, 11},
    {"DownWithTheSelectionAboveTheView", 20, 12, 3, Qt::Key_Down, 4, 4},
    {"EndWithTheLastRowAtTheTop", 20, 19, 19, Qt::Key_End, 19, 19},
    // A short list has no scroll bar and never scrolls.
    {"EndInAShortList", 3, 0, 0, Qt::Key_End, 2, 0},
    {"PageDownInAShortList", 3, 0, 1, Qt::Key_PageDown, 2, 0},
    {"EmptyList", 0, 0, -1, Qt::Key_Down, -1, 0},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(NetDisplayTest, OtherKeysAreLeftToTheWindow)
{
    Add({1, 1, 1, 1, 1, 1, 1, 1});
    display->m_selected = 2;
    // An event left unaccepted goes on to the parent, so dialog keys such as Return keep working
    // while the list has the focus.
    for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Return, Qt::Key_Space, Qt::Key_A}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(display.get(), &press);
        EXPECT_FALSE(press.isAccepted()) << key;
    }
    // Down with Ctrl held is not a navigation key here: it is passed on too and moves nothing.
    QKeyEvent withControl(QEvent::KeyPress, Qt::Key_Down, Qt::ControlModifier);
    QApplication::sendEvent(display.get(), &withControl);
    EXPECT_FALSE(withControl.isAccepted());
    EXPECT_EQ(display->m_selected, 2);
    EXPECT_EQ(display->GetScrollPos(), 0);
}

TEST_F(NetDisplayTest, FocusShowsAsADottedRectangleInsideTheFrame)
{
    // The mix of statuses, the selected first row and the scroll bar put the ring over different
    // colours and make it end at the client area's edge, not the widget's.
    Add({1, 255, 0, 1, 255, 0, 1, 255});
    display->m_selected = 0;
    ScrollTo(0);
    QApplication::setActiveWindow(display.get());  // the same palette for both renderings
    display->clearFocus();
    ASSERT_FALSE(display->hasFocus());
    const QImage without = Render();

    display->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(display->hasFocus());
    const QImage with = Render();
    // Two pixels in on each side, just inside the sunken frame, so the ring's top lies on the
    // first line of the top row.
    const QRect inside = display->ClientRect().adjusted(2, 2, -2, -2);
    int changed = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            const bool onRing = (x == inside.left() || x == inside.right()) && y >= inside.top() && y <= inside.bottom();
            const bool onTopOrBottom =
                (y == inside.top() || y == inside.bottom()) && x >= inside.left() && x <= inside.right();
            // A pixel is a dot when its distances from the ring's left and top edges add up to an
            // even number. The top-left corner is thus a dot, and the pattern runs on around the
            // corners without a break.
            const bool dotted = (onRing || onTopOrBottom) && (x - inside.left() + y - inside.top()) % 2 == 0;
            if (dotted) {
                // Inverted, so it shows on the rows, the black selection frame and the background.
                EXPECT_EQ(with.pixel(x, y) & 0xFFFFFF, ~without.pixel(x, y) & 0xFFFFFF) << x << "," << y;
                ++changed;
            } else if (with.pixel(x, y) != without.pixel(x, y)) {
                ADD_FAILURE() << "pixel off the dotted ring changed at " << x << "," << y;
                // Stops at the first stray pixel, since a ring in the wrong place would otherwise
                // report hundreds of them.
                return;
            }
        }
    }
    // The count goes up for each expected dot. It guards against a client area so small that the
    // loop had next to nothing to compare; at this size there are well over 500 dots.
    EXPECT_GT(changed, 500);

    display->clearFocus();
    // The whole picture is compared, so nothing of the inverted dots may stay behind once the
    // focus is gone.
    EXPECT_EQ(Render(), without) << "without the focus the list is as before";
}

}  // namespace
