// The five dialog templates on this screen: sizes from the base units at the
// screen's DPI, every text whole, and the faces the fonts resolve to. CTest
// runs the program at 96 DPI and again at 120 DPI (QT_FONT_DPI, with Qt's own
// scaling off, so that the widgets see the DPI themselves).
#include "assigndlg.h"
#include "dialogs.h"
#include "netdisplay.h"
#include "resource.h"
#include "rowfonts.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <cmath>

using platform::CDialog;
using platform::Ctl;
using platform::DialogTemplate;

namespace {

// The base units and what they make of the main window (488 x 279 dialog
// units): x px = du * w / 4, y px = du * h / 8, rounded.
struct DpiCase {
    const char* name;
    int dpi;
    double unitW, unitH;
    int mainW, mainH;
};

// The units grow in proportion to the DPI: 6 * 120 / 96 = 7.5 and 13 * 120 / 96 = 16.25. A change
// to the main template's size means new mainW and mainH values in each row.
const DpiCase DpiCases[] = {
    {"At96", 96, 6, 13, 732, 453},      // 488 * 6 / 4, 279 * 13 / 8 = 453.4
    {"At120", 120, 7.5, 16.25, 915, 567},  // 488 * 7.5 / 4, 279 * 16.25 / 8 = 566.7
    {"At144", 144, 9, 19.5, 1098, 680},    // 488 * 9 / 4, 279 * 19.5 / 8 = 680.1
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of DpiCase;
// a failing case is then reported as "120 DPI" and not as raw bytes.
void PrintTo(const DpiCase& c, std::ostream* os) { *os << c.dpi << " DPI"; }

class BaseUnits : public testing::TestWithParam<DpiCase> {};

TEST_P(BaseUnits, FollowTheDpiFromSixByThirteen)
{
    const DpiCase& c = GetParam();
    // The DPI is passed in, so the cases hold on whatever screen the test happens to run.
    const QSizeF base = platform::DialogBaseUnits(c.dpi, c.dpi);
    EXPECT_DOUBLE_EQ(base.width(), c.unitW);
    EXPECT_DOUBLE_EQ(base.height(), c.unitH);
    EXPECT_EQ(std::lround(MainTemplate.w * base.width() / 4), c.mainW);
    EXPECT_EQ(std::lround(MainTemplate.h * base.height() / 8), c.mainH);
}

// The lambda's name becomes the end of the test's name, as in
// Dpi/BaseUnits.FollowTheDpiFromSixByThirteen/At96, so names must be unique and hold only
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Dpi, BaseUnits, testing::ValuesIn(DpiCases),
                         [](const testing::TestParamInfo<DpiCase>& info) { return std::string(info.param.name); });

struct TemplateCase {
    const char* name;
    const DialogTemplate* tmpl;
};

// A dialog is covered by the OnThisScreen tests only when it is listed here.
const TemplateCase Templates[] = {
    {"About", &AboutTemplate},   {"Main", &MainTemplate},           {"Search", &SearchTemplate},
    {"Assign", &AssignTemplate}, {"PortConfig", &PortConfigTemplate},
};

void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

class OnThisScreen : public testing::TestWithParam<TemplateCase> {
protected:
    // Each test and template gets a freshly created dialog, so nothing one test does to a widget
    // is seen by the next.
    void SetUp() override
    {
        dlg = std::make_unique<CDialog>(*GetParam().tmpl);
        dlg->Create();
    }
    std::unique_ptr<CDialog> dlg;
};

TEST_P(OnThisScreen, MeasuresItsDialogUnitsInBaseUnitsOfTheScreensDpi)
{
    const DialogTemplate& t = *GetParam().tmpl;
    const int dpiX = dlg->logicalDpiX(), dpiY = dlg->logicalDpiY();
    // The expected units are worked out here from the dialog's own DPI instead of by
    // DialogBaseUnits, so a mistake in that function cannot cancel itself out.
    EXPECT_DOUBLE_EQ(dlg->baseUnits().width(), 6.0 * dpiX / 96);
    EXPECT_DOUBLE_EQ(dlg->baseUnits().height(), 13.0 * dpiY / 96);
    // Rounding comes once, at the very end: rounding the units first would turn 7.5 into 8 and
    // make the 488 units of the main window 976 px instead of 915.
    const QSize expected(std::lround(t.w * 6.0 * dpiX / 96 / 4), std::lround(t.h * 13.0 * dpiY / 96 / 8));
    EXPECT_EQ(dlg->size(), expected) << "at " << dpiX << " DPI";
    std::printf("%s: %d x %d px at %d DPI\n", GetParam().name, dlg->width(), dlg->height(), dpiX);
}

TEST_P(OnThisScreen, ShowsEveryTextWhole)
{
    for (const platform::ControlTemplate& ctl : GetParam().tmpl->controls) {
        // An id of -1 cannot be used to look a control up. Statics are still checked, because they
        // are found by text and place below.
        if (ctl.id == -1 && ctl.kind != Ctl::Static)
            continue;
        const std::string what = std::string(ctl.text) + " at " + std::to_string(ctl.x) + "," + std::to_string(ctl.y);
        switch (ctl.kind) {
        case Ctl::PushButton:
        case Ctl::DefPushButton: {
            auto* b = dlg->item<QPushButton>(ctl.id);
            ASSERT_NE(b, nullptr) << what;
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.rect = b->rect();
            opt.text = b->text();
            // The style's contents rectangle leaves out the button's frame and margins, so a text
            // that would run into the frame fails even though it is narrower than the whole
            // button.
            const QRect inside = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), inside.width()) << what;
            EXPECT_LE(b->fontMetrics().height(), inside.height()) << what;
            break;
        }
        case Ctl::CheckBox: {
            auto* c = dlg->item<QCheckBox>(ctl.id);
            ASSERT_NE(c, nullptr) << what;
            // The size hint takes in the box and the gap beside it as well as the text, which a
            // bare text width would miss.
            EXPECT_LE(c->sizeHint().width(), c->width()) << what;
            EXPECT_LE(c->fontMetrics().height(), c->height()) << what;
            break;
        }
        case Ctl::Static: {
            // Nothing addresses most labels: find this one by its place.
            const QRect area = dlg->toPixels(ctl.x, ctl.y, ctl.w, ctl.h);
            QLabel* found = nullptr;
            // A text may stand on more than one row, so the label's pixel row has to match as
            // well.
            for (auto* l : dlg->findChildren<QLabel*>())
                if (l->text() == QString::fromLatin1(ctl.text) && l->y() == area.y())
                    found = l;
            ASSERT_NE(found, nullptr) << what;
            EXPECT_LE(found->fontMetrics().horizontalAdvance(found->text()), found->width()) << what;
            EXPECT_LE(found->fontMetrics().height(), found->height()) << what;
            break;
        }
        default:
            break;
        }
    }
}

TEST(AssignDialog, TheRightsNoticesFitTheirPlace)
{
    CDialog dlg(AssignTemplate);
    dlg.Create();
    auto* notice = dlg.item<QLabel>(IDC_ASSIGN_RIGHTS);
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->wordWrap());
    for (const char* text :
         {StrNetPrepMissing, StrNetPrepNotInGroup, StrNetPrepNoRight, StrNetPrepNoAdapter, StrNetPrepRefused,
          StrNotSentWithoutHelper}) {
        notice->setText(QString::fromLatin1(text));
        EXPECT_LE(notice->heightForWidth(notice->width()), notice->height())
            << "at " << dlg.logicalDpiX() << " DPI the notice needs more lines than its place holds: " << text;
    }
}

TEST(AssignDialog, TheReachLineHoldsItsLongestTextOnOneLine)
{
    CDialog dlg(AssignTemplate);
    dlg.Create();
    auto* line = dlg.item<QLabel>(IDC_ASSIGN_REACH);
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->wordWrap());
    // The most devices a list holds, the widest address, the longest adapter name.
    const QString longest = CAssignDlg::ReachNote({255, 255, 255, 254}, 256, true, QStringLiteral("enx0123456789ab"));
    EXPECT_LE(line->fontMetrics().horizontalAdvance(longest), line->width()) << "at " << dlg.logicalDpiX() << " DPI";
}

INSTANTIATE_TEST_SUITE_P(Templates, OnThisScreen, testing::ValuesIn(Templates),
                         [](const testing::TestParamInfo<TemplateCase>& info) { return std::string(info.param.name); });

TEST(MainWindow, FitsA1366By768ScreenAt96And120Dpi)
{
    // Room for a title bar and frame of 40 px, and a panel of 48 px.
    for (int dpi : {96, 120}) {
        const QSizeF base = platform::DialogBaseUnits(dpi, dpi);
        const QSize size(std::lround(MainTemplate.w * base.width() / 4), std::lround(MainTemplate.h * base.height() / 8));
        // The frame is taken as 8 px on each side. At 120 DPI that makes 915 + 16 = 931 px across,
        // and 567 + 40 + 48 = 655 px down.
        EXPECT_LE(size.width() + 2 * 8, 1366) << dpi;
        EXPECT_LE(size.height() + 40 + 48, 768) << dpi;
    }
}

TEST(Faces, RowFontsAndTheDialogFontResolveToLiberationSans)
{
    const auto rowFonts = NetDisplayRowFonts();
    for (const QFont& f : rowFonts) {
        EXPECT_EQ(f.family(), "Arial");
        // QFont::family gives the name asked for, QFontInfo the face the system really matched.
        // The test therefore needs Liberation Sans installed and standing in for Arial.
        EXPECT_EQ(QFontInfo(f).family(), "Liberation Sans") << f.toString().toStdString();
    }
    EXPECT_TRUE(QFontInfo(rowFonts[0]).bold());
    EXPECT_FALSE(QFontInfo(rowFonts[1]).bold());
    EXPECT_TRUE(QFontInfo(rowFonts[2]).bold());
    CDialog dlg(MainTemplate);
    EXPECT_EQ(QFontInfo(dlg.font()).family(), "Liberation Sans");
    // This is the size asked for in points, which stays 8 at either DPI; only the pixel size
    // grows.
    EXPECT_EQ(dlg.font().pointSize(), 8);
}

}  // namespace
