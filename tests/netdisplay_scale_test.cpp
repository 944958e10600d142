// The device list and the program's icon at the screen's device pixel ratio.
// The same program runs at ratio 1, 1.5 and 2 (QT_SCALE_FACTOR, set by CTest):
// at ratio 1 every picture equals its reference image; at every ratio the
// grabbed list has ratio times its logical size in device pixels, its rows
// meet without a gap or an overlap, the selection and focus frames sit on
// their row and the list's edge, and a row's text is drawn as finely as a
// label's.
#include "resource.h"
#include "rowfonts.h"
#include "netdisplay.h"
#include "tavreldlg.h"
#include "tavrelicon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 215;
constexpr int kRow = CNetDisplay::RowHeight;

qreal Ratio() { return qApp->devicePixelRatio(); }

// The first device pixel of logical coordinate v: edges are rounded, so two
// shapes that share an edge share its device pixel row.
int Edge(int v) { return static_cast<int>(std::lround(v * Ratio())); }

DeviceRecord Device(std::uint8_t status, std::uint8_t tag)
{
    DeviceRecord r;
    r.status = status;
    r.name = "Pump " + std::to_string(tag);
    r.description = "West hall, line " + std::to_string(tag);
    r.leftLabel = "Uptime";
    r.rightLabel = "Run Time";
    r.leftDays = tag;
    r.leftHours = 3;
    r.leftMinutes = 4;
    r.leftSeconds = 5;
    r.rightMinutes = tag;
    r.rightSeconds = 7;
    r.ip = {198, 18, 1, static_cast<std::uint8_t>(9 + tag)};
    r.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, tag};
    return r;
}

// A state of the list that a reference image shows.
struct ListState {
    const char* name;
    std::vector<std::uint8_t> statuses;
    std::int32_t sortMode;
    bool showMac;
    bool showLeft;
    int scrollPos;
    std::int32_t selected;
    bool focus;
};

const ListState kStates[] = {
    {"rows", {0, 1, 255}, SortNone, false, true, 0, -1, false},
    {"scrolled_selected_focus", {0, 1, 255, 0, 1, 255, 0}, SortByIp, true, true, 1, 2, true},
    {"sorted_right", {255, 0}, SortByRight, true, false, 0, 0, false},
};

class ScaledListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = std::make_unique<CNetDisplay>();
        display->resize(kWidth, kHeight);
        display->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(display.get()));
        QApplication::setActiveWindow(display.get());  // the active palette in every picture
        display->clearFocus();
    }

    void TearDown() override
    {
        display.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "left open: " << w->metaObject()->className();
    }

    void Show(const ListState& s)
    {
        std::uint8_t tag = 1;
        for (std::uint8_t status : s.statuses)
            ASSERT_TRUE(display->AddDevice(Device(status, tag++)));
        display->m_sortMode = s.sortMode;
        display->m_showMac = s.showMac;
        display->m_showLeft = s.showLeft;
        display->Refresh();
        display->OnVScroll(CNetDisplay::SB_THUMBPOSITION, s.scrollPos);
        display->OnVScroll(CNetDisplay::SB_ENDSCROLL, 0);
        display->m_selected = s.selected;
        if (s.focus)
            display->setFocus(Qt::TabFocusReason);
        else
            display->clearFocus();
        display->repaint();
    }

    // What the screen shows of the list: the widget's own backing store.
    QImage Grab() const { return display->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    std::unique_ptr<CNetDisplay> display;
};

QString ReferencePath(const QString& name)
{
    return QStringLiteral(TAVREL_SOURCE_DIR "/tests/fixtures/scale/%1.png").arg(name);
}

// Set to a folder, the ratio-1 tests write their pictures there instead of
// comparing them: how the reference images were made.
QString WriteFolder() { return qEnvironmentVariable("TAVREL_WRITE_REFERENCES"); }

void ExpectReference(const QString& name, QImage image)
{
    image = image.convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    if (!WriteFolder().isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(WriteFolder()));
        ASSERT_TRUE(image.save(WriteFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
        return;
    }
    QImage reference(ReferencePath(name));
    ASSERT_FALSE(reference.isNull()) << ReferencePath(name).toStdString();
    reference = reference.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), reference.size()) << name.toStdString();
    int differing = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != reference.pixel(x, y) && differing++ == 0)
                first = QPoint(x, y);
    EXPECT_EQ(differing, 0) << name.toStdString() << ": first at " << first.x() << "," << first.y();
}

class ReferenceTest : public ScaledListTest, public ::testing::WithParamInterface<ListState> {};

TEST_P(ReferenceTest, AtRatioOneTheListEqualsItsReferenceImage)
{
    if (Ratio() != 1)
        GTEST_SKIP() << "the reference images are those of ratio 1";
    Show(GetParam());
    const QImage image = Grab();
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    ExpectReference(QString::fromLatin1(GetParam().name), image);
}

INSTANTIATE_TEST_SUITE_P(States, ReferenceTest, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

// The window's icon at each size it carries, and the About box's picture, side by side.
TEST(IconReferenceTest, AtRatioOneTheIconsEqualTheirReferenceImage)
{
    if (Ratio() != 1)
        GTEST_SKIP() << "the reference images are those of ratio 1";
    CAboutDlg about;
    about.Create();
    auto* picture = qobject_cast<QLabel*>(about.GetDlgItem(IDI_ABOUT));
    ASSERT_NE(picture, nullptr);
    const QPixmap aboutPicture = picture->pixmap();
    ASSERT_FALSE(aboutPicture.isNull());

    std::vector<QPixmap> pictures;
    for (int size : {16, 32, 48, 64})
        pictures.push_back(TavrelIcon().pixmap(size));
    pictures.push_back(aboutPicture);
    int width = 0;
    int height = 0;
    for (const QPixmap& p : pictures) {
        width += p.width();
        height = std::max(height, p.height());
    }
    QImage strip(width, height, QImage::Format_RGB32);
    strip.fill(Qt::magenta);
    QPainter painter(&strip);
    int x = 0;
    for (const QPixmap& p : pictures) {
        painter.drawPixmap(x, 0, p);
        x += p.width();
    }
    painter.end();
    ExpectReference(QStringLiteral("icons"), strip);
}

// ---------------------------------------------------------------- every ratio

// The About box's picture and the window's icon: as many device pixels as
// the ratio asks, each drawn at that size rather than enlarged.
TEST(IconRatioTest, PicturesHaveTheirSizeInDevicePixelsDrawnAtThatSize)
{
    CAboutDlg about;
    about.Create();
    auto* picture = qobject_cast<QLabel*>(about.GetDlgItem(IDI_ABOUT));
    ASSERT_NE(picture, nullptr);
    const QPixmap shown = picture->pixmap();
    const QSize logical = about.toPixels(0, 0, 20, 20).size();
    const int side = std::min(logical.width(), logical.height());
    EXPECT_EQ(shown.devicePixelRatio(), Ratio());
    EXPECT_EQ(shown.deviceIndependentSize().toSize(), QSize(side, side));
    for (const auto& [name, pixmap, deviceSide] :
         {std::tuple{"About box", shown, Edge(side)}, std::tuple{"icon at 32", TavrelIcon().pixmap(QSize(32, 32), Ratio()), Edge(32)},
          std::tuple{"icon at 20", TavrelIcon().pixmap(QSize(20, 20), Ratio()), Edge(20)}}) {
        ASSERT_EQ(pixmap.size(), QSize(deviceSide, deviceSide)) << name << " at ratio " << Ratio();
        if (Ratio() == 1)
            continue;  // the pixmaps of the fixed sizes, as the reference image shows
        QImage fresh(deviceSide, deviceSide, QImage::Format_ARGB32_Premultiplied);
        fresh.fill(Qt::transparent);
        QPainter p(&fresh);
        PaintTavrelIcon(p, deviceSide);
        p.end();
        EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), fresh) << name;
    }
}



// A device whose texts leave the band from x = 120 to 290 of its row bare.
DeviceRecord ShortDevice(std::uint8_t status, std::uint8_t tag)
{
    DeviceRecord r = Device(status, tag);
    r.name = "N" + std::to_string(tag);
    r.description = "D";
    r.leftLabel = "L:";
    r.rightLabel = "R:";
    r.leftDays = 0;
    r.leftHours = 0;
    r.leftMinutes = 0;
    r.rightMinutes = 0;
    return r;
}

constexpr int kBareX = 200;  // a column of every row that carries no text

int CellTop(int row) { return 2 + row * kRow; }

// What a scanline of the bare column shows: the row and gradient line whose
// colour it has, or row -1.
struct Line {
    int row = -1;
    int line = -1;
};

class EveryRatioTest : public ScaledListTest {
protected:
    void AddShort(std::initializer_list<std::uint8_t> statuses)
    {
        std::uint8_t tag = 1;
        for (std::uint8_t s : statuses) {
            ASSERT_TRUE(display->AddDevice(ShortDevice(s, tag++)));
            m_statuses.push_back(s);
        }
    }

    // The row whose gradient has this colour (neighbours differ in status,
    // so no colour is in two of them), and its first line at or after `from`.
    Line LineOf(QRgb colour, int rowHint, int from) const
    {
        for (int row : {rowHint, rowHint + 1}) {
            if (row < 0 || row >= static_cast<int>(m_statuses.size()))
                continue;
            for (int i = row == rowHint ? from : 0; i < kRow; ++i)
                if (CNetDisplay::RowColour(m_statuses[static_cast<std::size_t>(row)], i).rgb() == colour)
                    return {row, i};
        }
        return {};
    }

    std::vector<std::uint8_t> m_statuses;
};

TEST_F(EveryRatioTest, TheGrabbedListHasRatioTimesItsLogicalSize)
{
    AddShort({0, 1, 255});
    display->repaint();
    const QPixmap grabbed = display->grab();
    EXPECT_EQ(grabbed.devicePixelRatio(), Ratio());
    EXPECT_EQ(grabbed.size(), QSize(Edge(kWidth), Edge(kHeight))) << "at ratio " << Ratio();
    EXPECT_EQ(display->devicePixelRatioF(), Ratio());
}

TEST_F(EveryRatioTest, RowsMeetWithoutAGapOrAnOverlap)
{
    // Neighbours of different colours, so that every scanline tells its row.
    AddShort({0, 1, 255});
    display->repaint();
    const QImage image = Grab();
    const int x = Edge(kBareX);
    std::vector<Line> lines;
    for (int y = Edge(CellTop(0)); y < Edge(CellTop(3)); ++y) {
        const Line last = lines.empty() ? Line{0, 0} : lines.back();
        lines.push_back(LineOf(image.pixel(x, y), std::max(0, last.row), std::max(0, last.line)));
    }
    for (int row = 0; row < 3; ++row) {
        // The row's scanlines: exactly those between its rounded edges, its
        // gradient running down from the first line to the last, no line
        // left out.
        const int from = Edge(CellTop(row)) - Edge(CellTop(0));
        const int to = Edge(CellTop(row + 1)) - Edge(CellTop(0));
        std::vector<QRgb> seen;
        for (int k = from; k < to; ++k) {
            const Line l = lines[static_cast<std::size_t>(k)];
            ASSERT_EQ(l.row, row) << "device scanline " << k + Edge(CellTop(0)) << " at ratio " << Ratio();
            seen.push_back(image.pixel(x, k + Edge(CellTop(0))));
        }
        const std::uint8_t status = m_statuses[static_cast<std::size_t>(row)];
        for (int i = 0; i < kRow; ++i)
            EXPECT_NE(std::find(seen.begin(), seen.end(), CNetDisplay::RowColour(status, i).rgb()), seen.end())
                << "row " << row << " lacks gradient line " << i;
        EXPECT_EQ(lines[static_cast<std::size_t>(from)].line, 0) << "row " << row;
    }
    // Below the last row the background starts on the row's rounded edge.
    EXPECT_EQ(image.pixel(x, Edge(CellTop(3))), display->palette().color(QPalette::Button).rgb());
}

TEST_F(EveryRatioTest, TheSelectionFrameFillsTheEdgeOfItsRowAlone)
{
    AddShort({0, 1, 255});
    display->m_selected = 1;
    display->repaint();
    const QImage image = Grab();
    const QRgb black = qRgb(0, 0, 0);
    const int x = Edge(kBareX);
    const int top = Edge(CellTop(1));
    const int bottom = Edge(CellTop(2));  // exclusive
    // Seven logical pixels at top and bottom, rounded on their edges.
    for (int y = top - 2; y < bottom + 2; ++y) {
        const bool frame = (y >= top && y < Edge(CellTop(1) + 7)) || (y >= Edge(CellTop(2) - 7) && y < bottom);
        EXPECT_EQ(image.pixel(x, y) == black, frame) << "scanline " << y << " at ratio " << Ratio();
    }
    // Left and right: from the cell's left edge, ending one logical pixel
    // short of its right edge.
    const int y = Edge(CellTop(1) + 30);
    const int left = Edge(2);
    const int right = Edge(2 + display->ClientRect().width() - 3 - 1);  // exclusive
    for (int cx = left; cx < left + Edge(9); ++cx)
        EXPECT_EQ(image.pixel(cx, y) == black, cx < Edge(2 + 7)) << "column " << cx;
    const int frameRight = Edge(2 + display->ClientRect().width() - 3 - 1 - 7);
    for (int cx = right - Edge(9); cx <= right; ++cx)
        EXPECT_EQ(image.pixel(cx, y) == black, cx >= frameRight && cx < right) << "column " << cx;
}

TEST_F(EveryRatioTest, TheFocusRectangleLiesOnTheFirstLineOfTheTopRow)
{
    AddShort({0, 1, 255});
    display->repaint();
    const QImage without = Grab();
    display->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(display->hasFocus());
    display->repaint();
    const QImage with = Grab();
    // The dotted ring two logical pixels inside the client area, on the
    // scanlines and columns of its logical line, inverted where it is drawn.
    const QRect inside = display->ClientRect().adjusted(2, 2, -2, -2);
    const QRect outer(QPoint(Edge(inside.left()), Edge(inside.top())),
                      QPoint(Edge(inside.right() + 1) - 1, Edge(inside.bottom() + 1) - 1));
    const QRect inner(QPoint(Edge(inside.left() + 1), Edge(inside.top() + 1)),
                      QPoint(Edge(inside.right()) - 1, Edge(inside.bottom()) - 1));
    int changed = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (with.pixel(x, y) == without.pixel(x, y))
                continue;
            ++changed;
            const QPoint p(x, y);
            ASSERT_TRUE(outer.contains(p) && !inner.contains(p)) << "changed off the ring at " << x << "," << y;
            ASSERT_EQ(with.pixel(x, y) & 0xFFFFFF, ~without.pixel(x, y) & 0xFFFFFF) << x << "," << y;
        }
    }
    // Half the ring's pixels, in dots and gaps of one even length: a pixel
    // of the screen at ratio 1, two at 1.5 and 2.
    const int ring = outer.width() * outer.height() - inner.width() * inner.height();
    EXPECT_NEAR(changed, ring / 2.0, ring * 0.05) << "of " << ring;
    const int pitch = std::max(1, static_cast<int>(std::lround(Ratio())));
    std::vector<int> runs{1};
    const int y = outer.top();
    for (int x = outer.left() + 1; x <= outer.right(); ++x) {
        if ((with.pixel(x, y) != without.pixel(x, y)) == (with.pixel(x - 1, y) != without.pixel(x - 1, y)))
            ++runs.back();
        else
            runs.push_back(1);
    }
    EXPECT_NE(with.pixel(outer.left(), y), without.pixel(outer.left(), y)) << "the ring starts with a dot";
    for (std::size_t k = 0; k + 1 < runs.size(); ++k)
        EXPECT_EQ(runs[k], pitch) << "run " << k << " of the top line at ratio " << Ratio();
    EXPECT_LE(runs.back(), pitch);
    // At a whole ratio each dot is a logical pixel of the ring enlarged, as it always was.
    const int whole = static_cast<int>(Ratio());
    if (whole == Ratio()) {
        for (int y = 0; y < with.height(); ++y) {
            for (int x = 0; x < with.width(); ++x) {
                if (with.pixel(x, y) != without.pixel(x, y)) {
                    ASSERT_EQ((x / whole - inside.left() + y / whole - inside.top()) % 2, 0) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(changed, (2 * (inside.width() + inside.height()) - 4) / 2 * whole * whole);
    }
    // The top of the ring is the top row's first gradient line.
    EXPECT_EQ(outer.top(), Edge(CellTop(0)));
    EXPECT_EQ(inner.top(), Edge(CellTop(0) + 1));
}

// A paint of part of the list (an expose, a compositor's damage) gives the
// pixels a whole paint gives there, also where a logical edge of the part
// falls inside a device pixel.
TEST_F(EveryRatioTest, RepaintingPartOfTheListMatchesAWholePaint)
{
    AddShort({1, 255, 0, 1, 255, 0, 1});
    display->m_selected = 3;
    display->m_showMac = true;
    display->Refresh();
    display->OnVScroll(CNetDisplay::SB_THUMBPOSITION, 1);
    display->OnVScroll(CNetDisplay::SB_ENDSCROLL, 0);
    auto render = [&](const QRegion& region) {
        QImage image(QSize(Edge(kWidth), Edge(kHeight)), QImage::Format_RGB32);
        image.setDevicePixelRatio(Ratio());
        image.fill(Qt::magenta);
        display->render(&image, region.boundingRect().topLeft(), region);
        return image;
    };
    const QImage whole = render(QRegion());
    const int boundary = CellTop(2) - kRow;  // between the second and third row in view
    const QRect parts[] = {
        QRect(0, boundary, kWidth, 1),       // the first line of a row
        QRect(0, boundary - 1, kWidth, 1),   // the last line of the row above
        QRect(0, boundary - 3, kWidth, 7),   // across the boundary
        QRect(0, boundary + 1, kWidth, 9),   // just below it
        QRect(150, 31, 97, 101),             // odd edges through two rows
        QRect(0, 0, kWidth, 3),              // the frame and the first line
        QRect(0, kHeight - 5, kWidth, 5),    // the bottom edge
    };
    for (const QRect& r : parts) {
        const QImage part = render(QRegion(r));
        // The device pixels wholly inside the part.
        const QRect device(QPoint(static_cast<int>(std::ceil(r.left() * Ratio())),
                                  static_cast<int>(std::ceil(r.top() * Ratio()))),
                           QPoint(static_cast<int>(std::floor((r.right() + 1) * Ratio())) - 1,
                                  static_cast<int>(std::floor((r.bottom() + 1) * Ratio())) - 1));
        EXPECT_EQ(part.copy(device), whole.copy(device))
            << "part " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << " at ratio " << Ratio();
    }
}

// The dark share of a text's ink: of the pixels the glyphs touch (darker
// than the background by a tenth), those at least nine tenths dark. Text
// drawn at the screen's resolution keeps crisp stems; text drawn coarser and
// enlarged smears its edges into half tones.
double Crispness(const QImage& image, const QRect& area, const std::function<QRgb(int, int)>& background)
{
    int touched = 0;
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const double bg = qGray(background(x, y));
            const double ink = bg <= 0 ? 0 : 1.0 - qGray(image.pixel(x, y)) / bg;
            touched += ink > 0.1;
            dark += ink > 0.9;
        }
    }
    return touched == 0 ? 0 : static_cast<double>(dark) / touched;
}

TEST_F(EveryRatioTest, ARowsTextIsAsCrispAsALabels)
{
    DeviceRecord r = ShortDevice(0, 1);
    r.description = "Pumping station, west hall";
    ASSERT_TRUE(display->AddDevice(r));
    display->repaint();
    const QImage row = Grab();
    // The description line (mid font), against the row's gradient.
    const QRect rowArea(QPoint(Edge(2 + 10), Edge(CellTop(0) + 27)), QPoint(Edge(2 + 200) - 1, Edge(CellTop(0) + 43) - 1));
    const double rowCrisp = Crispness(row, rowArea, [&](int, int y) { return row.pixel(Edge(2 + 250), y); });

    QLabel label(QString::fromStdString(r.description));
    label.setFont(NetDisplayRowFonts()[1]);
    label.setAutoFillBackground(true);
    QPalette white = label.palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    label.setPalette(white);
    label.resize(260, 30);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    const QImage text = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
    label.hide();
    const auto blank = [](int, int) { return qRgb(255, 255, 255); };
    const double labelCrisp = Crispness(text, text.rect(), blank);
    RecordProperty("row_crispness", std::to_string(rowCrisp));
    RecordProperty("label_crispness", std::to_string(labelCrisp));
    EXPECT_GT(labelCrisp, 0.05);
    EXPECT_GE(rowCrisp, 0.85 * labelCrisp) << "row " << rowCrisp << ", label " << labelCrisp << " at ratio " << Ratio();

    if (Ratio() == 1)
        return;
    // The measure tells: the label drawn at ratio 1 and enlarged is far less crisp.
    QImage coarse(label.size(), QImage::Format_RGB32);
    coarse.setDevicePixelRatio(1);
    label.render(&coarse);
    const QImage enlarged = coarse.scaled(text.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double enlargedCrisp = Crispness(enlarged, enlarged.rect(), blank);
    RecordProperty("enlarged_label_crispness", std::to_string(enlargedCrisp));
    EXPECT_LT(enlargedCrisp, 0.8 * labelCrisp);
}

}  // namespace
