// The IPv4 address field: typing into its four boxes as an operator would,
// key by key to whichever box has the focus, and reading the four bytes back.
#include "ipaddressctrl.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <ostream>

using platform::CIPAddressCtrl;
using Octets = std::array<std::uint8_t, 4>;

namespace {

// Each key goes where the focus is now, so moves between boxes take effect.
void typeKeys(CIPAddressCtrl& ctrl, const char* text)
{
    for (const char* c = text; *c; ++c) {
        QWidget* target = ctrl.focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, *c);
    }
}

// The operator tabs into the first box: its whole text is selected.
void enterFirstBox(CIPAddressCtrl& ctrl)
{
    ctrl.field(0)->setFocus(Qt::TabFocusReason);
    ctrl.field(0)->selectAll();
}

struct TypingCase {
    const char* name;
    std::optional<Octets> before;  // filled in first, or empty boxes
    const char* keys;
    Octets expected;
};

std::ostream& operator<<(std::ostream& os, const TypingCase& c) { return os << c.name; }

class IpAddressTyping : public ::testing::TestWithParam<TypingCase> {
protected:
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "window left open";
    }
};

TEST_P(IpAddressTyping, ReadsBackTheTypedOctets)
{
    const TypingCase& c = GetParam();
    CIPAddressCtrl ctrl;
    if (c.before)
        ctrl.SetAddress(*c.before);
    enterFirstBox(ctrl);
    typeKeys(ctrl, c.keys);
    EXPECT_EQ(ctrl.GetAddress(), c.expected);
}

const Octets Mask{255, 255, 255, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, IpAddressTyping,
    ::testing::Values(
        TypingCase{"DotsIntoEmptyBoxes", std::nullopt, "10.1.2.3", {10, 1, 2, 3}},
        TypingCase{"ThirdDigitMovesOnAndTheDotAfterItIsSwallowed", std::nullopt, "192.168.1.50", {192, 168, 1, 50}},
        TypingCase{"OverFilledBoxesWithDots", Mask, "10.1.2.3", {10, 1, 2, 3}},
        // Right after a third digit the next box is entered with its old text
        // selected; the dot that follows must not skip it.
        TypingCase{"OverFilledBoxesWithThreeDigitOctets", Mask, "192.168.1.50", {192, 168, 1, 50}},
        TypingCase{"AboveMaximumClampsTo255", std::nullopt, "300.1.2.3", {255, 1, 2, 3}},
        TypingCase{"EveryBoxClamps", std::nullopt, "999.256.300.999", {255, 255, 255, 255}},
        TypingCase{"LettersAndSignsAreIgnored", std::nullopt, "1a0.-1.+2.x3", {10, 1, 2, 3}},
        TypingCase{"DotInEmptyBoxDoesNotSkipIt", std::nullopt, "1..2", {1, 2, 0, 0}},
        TypingCase{"DotInLastBoxIsSwallowed", std::nullopt, "1.2.3.4.", {1, 2, 3, 4}},
        TypingCase{"LeadingZerosReadAsTheNumber", std::nullopt, "010.001.0.7", {10, 1, 0, 7}},
        TypingCase{"EmptyBoxesReadAsZero", std::nullopt, "7", {7, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST(IpAddressCtrl, BackspaceInAnEmptyBoxGoesOnErasingTheBoxBefore)
{
    CIPAddressCtrl ctrl;
    enterFirstBox(ctrl);
    typeKeys(ctrl, "12.3");
    QTest::keyClick(ctrl.focusWidget(), Qt::Key_Backspace);  // erases the 3
    QTest::keyClick(ctrl.focusWidget(), Qt::Key_Backspace);  // empty: back to the end of "12"
    EXPECT_EQ(ctrl.focusWidget(), ctrl.field(0));
    QTest::keyClick(ctrl.focusWidget(), Qt::Key_Backspace);  // erases the 2
    typeKeys(ctrl, "7.9");
    EXPECT_EQ(ctrl.GetAddress(), (Octets{17, 9, 0, 0}));
}

// Two address fields and a button, in that tab order: each field is one tab
// stop, whichever of its boxes has the focus.
struct TabCase {
    const char* name;
    int fromControl;  // 0, 1: a field; 2: the button
    int fromBox;
    bool backwards;
    int toControl;
    int toBox;
};

std::ostream& operator<<(std::ostream& os, const TabCase& c) { return os << c.name; }

class IpAddressTabbing : public ::testing::TestWithParam<TabCase> {};

TEST_P(IpAddressTabbing, FieldIsOneTabStop)
{
    const TabCase& c = GetParam();
    QWidget window;
    auto* first = new CIPAddressCtrl(&window);
    auto* second = new CIPAddressCtrl(&window);
    auto* button = new QPushButton(QStringLiteral("OK"), &window);
    auto widgetOf = [&](int control, int box) -> QWidget* {
        if (control == 2)
            return button;
        return (control == 0 ? first : second)->field(box);
    };
    widgetOf(c.fromControl, c.fromBox)->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(window.focusWidget(), widgetOf(c.fromControl, c.fromBox));
    QTest::keyClick(window.focusWidget(), Qt::Key_Tab, c.backwards ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_EQ(window.focusWidget(), widgetOf(c.toControl, c.toBox));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IpAddressTabbing,
    ::testing::Values(TabCase{"TabFromTheFirstBoxLeavesTheField", 0, 0, false, 1, 0},
                      TabCase{"TabFromAMiddleBoxLeavesTheField", 0, 1, false, 1, 0},
                      TabCase{"TabFromTheLastBoxLeavesTheField", 0, 3, false, 1, 0},
                      TabCase{"TabFromTheLastFieldGoesToTheButton", 1, 2, false, 2, 0},
                      TabCase{"ShiftTabFromAMiddleBoxLeavesTheField", 1, 2, true, 0, 0},
                      TabCase{"ShiftTabFromTheFirstBoxLeavesTheField", 1, 0, true, 0, 0},
                      TabCase{"ShiftTabFromTheButtonEntersAtTheFirstBox", 2, 0, true, 1, 0}),
    [](const ::testing::TestParamInfo<TabCase>& info) { return std::string(info.param.name); });

TEST(IpAddressCtrl, SetAddressPutsTheFirstOctetFirst)
{
    for (const Octets& o : {Octets{0, 0, 0, 0}, Octets{255, 255, 255, 255}, Octets{192, 168, 1, 50}, Octets{1, 2, 3, 4}}) {
        CIPAddressCtrl ctrl;
        ctrl.SetAddress(o[0], o[1], o[2], o[3]);
        EXPECT_EQ(ctrl.field(0)->text().toInt(), o[0]);
        EXPECT_EQ(ctrl.field(3)->text().toInt(), o[3]);
        EXPECT_EQ(ctrl.GetAddress(), o);
    }
}

}  // namespace
