// The device list as a screen reader reads it, through QAccessible: one
// child per row of the store, each named by the texts the row shows, with
// the states and actions of a list item, and the events a reader announces.
#include "app_fixture.h"

#include "netdisplay.h"
#include "netdisplayaccessible.h"
#include "support/accessibility.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// An event as a reader would get it: what it is about, read when it is sent.
struct Heard {
    QAccessible::Event type;
    QAccessible::Role role;
    int row;  // the row's index for a list item, else -1
    QString name;
};

// Everything is read while the event is being delivered, because a row's index and name can change
// with the next insertion or sort. An event with no interface is kept with NoRole, row -1 and an
// empty name, and the name is asked only of an interface that is still valid.
Heard hear(QAccessibleEvent* event)
{
    QAccessibleInterface* iface = event->accessibleInterface();
    Heard h{event->type(), iface ? iface->role() : QAccessible::NoRole, -1, {}};
    if (iface && iface->role() == QAccessible::ListItem && iface->parent())
        h.row = iface->parent()->indexOfChild(iface);
    if (iface && iface->isValid())
        h.name = iface->text(QAccessible::Name);
    return h;
}

// Listens to every accessibility event while it lives.
class Listener {
public:
    Listener() : m_listener([this](QAccessibleEvent* event) { heard.push_back(hear(event)); }) {}

    // Copies of the events of one type, in the order they were heard.
    std::vector<Heard> Of(QAccessible::Event type) const
    {
        std::vector<Heard> out;
        for (const Heard& h : heard)
            if (h.type == type)
                out.push_back(h);
        return out;
    }
    // Leaves out events about the list itself or another widget, so an empty result means that no
    // row was concerned, not that nothing was heard. A row heard twice appears twice, which lets
    // the tests catch repeated announcements.
    std::vector<int> RowsOf(QAccessible::Event type) const
    {
        std::vector<int> out;
        for (const Heard& h : Of(type))
            if (h.role == QAccessible::ListItem)
                out.push_back(h.row);
        return out;
    }
    std::vector<Heard> heard;

private:
    // Declared after heard, so it is built later and destroyed first: its callback never runs
    // without a live vector to append to. The callback holds this, so a Listener must stay where
    // it was made.
    testing_support::AccessibilityListener m_listener;
};

// The number goes into the name, the last octet of the address, the last byte of the MAC and the
// seconds of the right duration. Devices 1, 2 and 3 therefore stand in the same order by address
// and by right duration. Keep n below 256: the casts to a byte would wrap, and 256 would get the
// address of 0.
DeviceRecord Device(int n)
{
    DeviceRecord r;
    r.status = static_cast<std::uint8_t>(n % 3);
    r.name = "Pump " + std::to_string(n);
    r.description = "Boiler room";
    r.ip = {198, 18, 1, static_cast<std::uint8_t>(n)};
    r.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, static_cast<std::uint8_t>(n)};
    r.leftLabel = "Event1:";
    r.leftDays = 5;
    r.leftHours = 20;
    r.leftMinutes = 15;
    r.leftSeconds = 21;
    r.rightLabel = "Event2:";
    r.rightSeconds = static_cast<std::uint8_t>(n);
    return r;
}

// --------------------------------------------------------------- row names

struct RowNameCase {
    // Says what the case shows and also becomes the test's name, so two cases must still differ
    // once their punctuation is replaced.
    const char* what;
    bool mac, left, right;
    std::string name;  // given to the device
    const char* expected;
};

// Units that are zero are left out, so the right duration reads "7 seconds" alone. The literal is
// split after \xfc because a hex escape would otherwise take the following d as one more digit.
// The NUL case passes its length of 7, since a plain C string would end after "Pump".
const RowNameCase kRowNames[] = {
    {"the window's default: no MAC", false, true, true, "Pump 7",
     "Pump 7; Boiler room; IP Address: 198.18.1.7; Event1: 5 days, 20 hours, 15 minutes, 21 seconds; Event2: 7 seconds"},
    {"MAC shown, after the address", true, true, true, "Pump 7",
     "Pump 7; Boiler room; IP Address: 198.18.1.7; MAC Address: 02-00-5e-00-00-07; "
     "Event1: 5 days, 20 hours, 15 minutes, 21 seconds; Event2: 7 seconds"},
    {"both durations hidden", true, false, false, "Pump 7",
     "Pump 7; Boiler room; IP Address: 198.18.1.7; MAC Address: 02-00-5e-00-00-07"},
    {"right duration alone", false, false, true, "Pump 7", "Pump 7; Boiler room; IP Address: 198.18.1.7; Event2: 7 seconds"},
    {"control bytes are read as text", false, false, false, "\x1b[2J\x07Pump\r\n\x7f\x9b",
     "\\x1b[2J\\x07Pump\\x0d\\x0a\\x7f\\x9b; Boiler room; IP Address: 198.18.1.7"},
    {"Latin-1 letters stay letters", false, false, false, "Pumpe S\xfc" "d", "Pumpe S\u00fc" "d; Boiler room; IP Address: 198.18.1.7"},
    {"a NUL is a byte like any other", false, false, false, std::string("Pump\0 7", 7),
     "Pump\\x00 7; Boiler room; IP Address: 198.18.1.7"},
};

class RowNameTest : public ::testing::TestWithParam<RowNameCase> {};

// RowName() works on a record and three flags, so these cases need no list widget.
TEST_P(RowNameTest, IsWhatTheRowShowsInItsOrder)
{
    const RowNameCase& c = GetParam();
    DeviceRecord r = Device(7);
    r.name = c.name;
    EXPECT_EQ(CNetDisplayAccessible::RowName(r, c.mac, c.left, c.right).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowNameTest, ::testing::ValuesIn(kRowNames),
                         [](const ::testing::TestParamInfo<RowNameCase>& info) {
                             std::string n;
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter name: "the window's default: no MAC" becomes
                             // the_window_s_default__no_MAC. The cast matters because isalnum() is
                             // undefined for a negative char.
                             for (const char* p = info.param.what; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// --------------------------------------------------------------- the list

class AccessibleListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new widget for each test, so no row, selection or scroll position carries over.
        display = std::make_unique<CNetDisplay>();
        // Three whole rows in view.
        display->resize(600, 3 * CNetDisplay::RowHeight + 2);
        display->show();
        QApplication::setActiveWindow(display.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(display.get()));
        // Showing and activating the window can give the list the focus. It is taken away so that
        // a focus state or event in a test comes from what that test does.
        display->clearFocus();
        list = QAccessible::queryAccessibleInterface(display.get());
        ASSERT_NE(list, nullptr);
    }

    // The list goes first, so it is not counted among the windows left open. Any other top-level
    // widget still visible, such as a menu or a dialog, fails the test that opened it.
    void TearDown() override
    {
        display.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "left open: " << w->metaObject()->className();
    }

    // Numbers continue from the current count: with one device present, Add(11) appends devices 2
    // to 12. ASSERT_TRUE needs a void function and leaves only this helper, so a test runs on
    // after a failed insertion.
    void Add(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(display->AddDevice(Device(static_cast<int>(display->GetDeviceCount()) + 1)));
    }

    // Gives null for an index past the end, so Actions() may only be called for a row that exists.
    QAccessibleInterface* Row(int i) const { return list->child(i); }
    QAccessibleActionInterface* Actions(int i) const { return Row(i)->actionInterface(); }

    std::unique_ptr<CNetDisplay> display;
    // Not owned: Qt keeps the interface and deletes it with the widget, so it must not be used
    // once display is reset.
    QAccessibleInterface* list = nullptr;
};

TEST_F(AccessibleListTest, AListOfTheStoresRowsNamedWithItsCount)
{
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Device list, 0 devices");
    EXPECT_EQ(list->childCount(), 0);
    Add(1);
    EXPECT_EQ(list->text(QAccessible::Name), "Device list, 1 device");
    // Twelve rows are far more than the three in view: the children are the rows of the store, not
    // only the painted ones.
    Add(11);
    EXPECT_EQ(list->text(QAccessible::Name), "Device list, 12 devices");
    ASSERT_EQ(list->childCount(), 12);
    for (int i = 0; i < 12; ++i) {
        QAccessibleInterface* row = Row(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_EQ(row->parent(), list);
        EXPECT_EQ(list->indexOfChild(row), i);
        EXPECT_EQ(row, Row(i)) << "a row keeps its interface";
        EXPECT_TRUE(row->text(QAccessible::Name).startsWith(QStringLiteral("Pump %1; ").arg(i + 1)));
    }
    EXPECT_EQ(Row(12), nullptr);
    // The rows' places on the screen are their painted bands.
    EXPECT_EQ(list->childAt(display->mapToGlobal(QPoint(100, 2 + CNetDisplay::RowHeight + 5)).x(),
                            display->mapToGlobal(QPoint(100, 2 + CNetDisplay::RowHeight + 5)).y()),
              Row(1));
    // Row n starts at y = 2 + n * RowHeight in the list's own coordinates, and accessibility works
    // in screen coordinates, hence mapToGlobal().
    EXPECT_EQ(Row(1)->rect().topLeft(), display->mapToGlobal(QPoint(2, 2 + CNetDisplay::RowHeight)));
}

TEST_F(AccessibleListTest, StatesFollowSelectionFocusAndScroll)
{
    Add(6);
    for (int i = 0; i < 6; ++i) {
        const QAccessible::State s = Row(i)->state();
        EXPECT_TRUE(s.selectable && s.focusable) << i;
        EXPECT_FALSE(s.selected || s.focused) << i;
        EXPECT_EQ(bool(s.offscreen), i >= 3) << "three rows in view; row " << i;
    }
    display->SelectRow(1);
    EXPECT_TRUE(Row(1)->state().selected);
    EXPECT_FALSE(Row(1)->state().focused) << "the list has no focus";
    // A row counts as focused when it is selected and the list has the keyboard focus. Row 1 has
    // only the first until this call, and row 0 has neither.
    display->setFocus();
    EXPECT_TRUE(Row(1)->state().focused);
    EXPECT_EQ(list->focusChild(), Row(1));
    EXPECT_FALSE(Row(0)->state().selected || Row(0)->state().focused);
}

TEST_F(AccessibleListTest, AddedRowsAreAnnouncedWithTheNewCount)
{
    // Starts before the rows are added. Each row's index is read as its event arrives, so three
    // rows appended one by one are heard as 0, 1 and 2.
    Listener l;
    Add(3);
    EXPECT_EQ(l.RowsOf(QAccessible::ObjectCreated), (std::vector<int>{0, 1, 2}));
    const std::vector<Heard> names = l.Of(QAccessible::NameChanged);
    ASSERT_FALSE(names.empty());
    // Only the last rename is checked, as it is the name the reader is left with.
    EXPECT_EQ(names.back().role, QAccessible::List);
    EXPECT_EQ(names.back().name, "Device list, 3 devices");
    const std::vector<Heard> model = l.Of(QAccessible::TableModelChanged);
    EXPECT_EQ(model.size(), 3u) << "one insertion per added row";
}

TEST_F(AccessibleListTest, KeysMoveSelectionAndFocusAndTheReaderHearsEachRow)
{
    Add(6);
    display->setFocus();
    // Delivers what setFocus() may have left in the queue before the listener starts, so that only
    // the three keys are heard.
    QCoreApplication::processEvents();
    Listener l;
    QTest::keyClick(display.get(), Qt::Key_Down);  // no selection yet: the top row
    QTest::keyClick(display.get(), Qt::Key_Down);
    QTest::keyClick(display.get(), Qt::Key_End);
    EXPECT_EQ(l.RowsOf(QAccessible::Focus), (std::vector<int>{0, 1, 5}));
    EXPECT_EQ(l.RowsOf(QAccessible::Selection), (std::vector<int>{0, 1, 5}));
    // Two removals for three selections: the first key finds nothing selected, so there is no row
    // to take the selection from.
    EXPECT_EQ(l.RowsOf(QAccessible::SelectionRemove), (std::vector<int>{0, 1}));
    const std::vector<Heard> focus = l.Of(QAccessible::Focus);
    ASSERT_EQ(focus.size(), 3u);
    EXPECT_TRUE(focus[1].name.startsWith("Pump 2; Boiler room; IP Address: 198.18.1.2")) << focus[1].name.toStdString();
    // Three rows fit, so showing row 5 as the last of them puts row 3 at the top: 5 - 3 + 1 = 3.
    EXPECT_EQ(display->GetScrollPos(), 3) << "the view follows the selection";
}

TEST_F(AccessibleListTest, AClickSelectsAndSaysSo)
{
    Add(3);
    Listener l;
    // Row 2 begins at 2 + 2 * RowHeight, and the click lands 20 pixels below that.
    QTest::mouseClick(display.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 2 + 2 * CNetDisplay::RowHeight + 20));
    EXPECT_EQ(display->m_selected, 2);
    EXPECT_EQ(l.RowsOf(QAccessible::Selection), (std::vector<int>{2}));
    EXPECT_TRUE(display->hasFocus()) << "a click takes the focus, as in every list";
    // The list had no focus before the click. A focus event for the row selected earlier, or a
    // second one for row 2, would fail this check.
    EXPECT_EQ(l.RowsOf(QAccessible::Focus), (std::vector<int>{2})) << "the focus is on the row the click selected";
}

TEST_F(AccessibleListTest, TheReadersFocusOnARowScrollsItIntoView)
{
    Add(10);
    ASSERT_EQ(display->GetScrollPos(), 0);
    Listener l;
    ASSERT_NE(Actions(8), nullptr);
    EXPECT_TRUE(Actions(8)->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
    Actions(8)->doAction(QAccessibleActionInterface::setFocusAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(display->m_selected, 8);
    EXPECT_TRUE(display->hasFocus());
    // With three rows in view, rows 6, 7 and 8 are shown: 8 - 3 + 1 = 6.
    EXPECT_EQ(display->GetScrollPos(), 6) << "the least scroll that shows row 8 whole";
    EXPECT_FALSE(Row(8)->state().offscreen);
    EXPECT_TRUE(Row(8)->state().focused);
    const std::vector<int> focus = l.RowsOf(QAccessible::Focus);
    ASSERT_FALSE(focus.empty());
    // More than one focus event is accepted here, but the last must be for row 8, since that is
    // where the reader stays.
    EXPECT_EQ(focus.back(), 8);
}

TEST_F(AccessibleListTest, PressSelectsAsAClickDoesAndShowMenuAsksForTheMenu)
{
    Add(4);
    int menus = 0;
    int selectedThen = -1;
    // Takes the place of the menu and notes the selection at the moment of the call. Checking
    // m_selected afterwards would not show that the row was selected before the menu was asked
    // for.
    display->m_openRowMenu = [&] {
        ++menus;
        selectedThen = display->m_selected;
    };
    const QStringList names = Actions(2)->actionNames();
    EXPECT_TRUE(names.contains(QAccessibleActionInterface::pressAction()));
    EXPECT_TRUE(names.contains(QAccessibleActionInterface::showMenuAction()));
    Actions(2)->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(display->m_selected, 2);
    EXPECT_EQ(menus, 0);
    Actions(3)->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(selectedThen, 3) << "the menu is for the row it was asked on";
}

TEST_F(AccessibleListTest, AColumnShownRenamesTheRowsAndASortMovesThem)
{
    display->m_showMac = false;
    Add(3);
    Listener l;
    // Asks for each row once, as a reader does, so that its interface exists before the names
    // change.
    for (int i = 0; i < 3; ++i)
        (void)Row(i);
    display->Refresh();  // the names a reader has now
    EXPECT_TRUE(l.Of(QAccessible::NameChanged).empty());
    display->m_showMac = true;
    // Setting m_showMac alone announces nothing; it is Refresh() that compares the names and
    // reports the three that gained a MAC address.
    display->Refresh();
    EXPECT_EQ(l.RowsOf(QAccessible::NameChanged), (std::vector<int>{0, 1, 2}));
    // From here on only the sort and the insertion are to be heard, not the three renames above.
    l.heard.clear();
    display->m_sortMode = SortByRight;  // durations 1, 2, 3 s: already in order
    display->Refresh();
    EXPECT_TRUE(l.RowsOf(QAccessible::NameChanged).empty());
    // No Refresh() is needed: devices 1 to 3 have the same order by address as by right duration,
    // so the insertion below is the only change to the rows.
    display->m_sortMode = SortByIp;
    ASSERT_TRUE(display->AddDevice([] {
        DeviceRecord r = Device(9);
        r.ip = {198, 18, 1, 0};  // sorts first: the list orders by the last octet
        return r;
    }()));
    EXPECT_TRUE(l.RowsOf(QAccessible::NameChanged).empty()) << "each row moved down one with its device";
    EXPECT_EQ(l.RowsOf(QAccessible::ObjectCreated), (std::vector<int>{0}));
    EXPECT_TRUE(Row(1)->text(QAccessible::Name).contains("MAC Address: 02-00-5e-00-00-01"));
}

// The row a reader holds is its device's wherever a sort puts it. A device
// sorted in above the selected one moves the selection with its device:
// the reader hears of the new row, and nothing of the selection or the
// focus, which stay where they were.
TEST_F(AccessibleListTest, RowsFollowTheirDeviceAcrossASort)
{
    display->m_sortMode = SortByIp;
    Add(3);
    display->SelectRow(1);
    display->setFocus();
    QCoreApplication::processEvents();
    // Kept across the insertion and the sort, as a reader keeps the row it is on, and compared by
    // pointer: an equal name on a new interface would not be enough.
    QAccessibleInterface* held = Row(1);
    const QString name = held->text(QAccessible::Name);
    ASSERT_TRUE(name.startsWith("Pump 2; ")) << name.toStdString();
    // Shared by both reorderings: no row event of these four types may have been heard, and the
    // held row must still be the selected and focused one at whatever index it now has.
    const auto unchanged = [&](const Listener& l) {
        for (const QAccessible::Event type :
             {QAccessible::Selection, QAccessible::SelectionRemove, QAccessible::Focus, QAccessible::NameChanged})
            EXPECT_TRUE(l.RowsOf(type).empty()) << qAccessibleEventString(type);
        EXPECT_EQ(list->indexOfChild(held), display->m_selected);
        EXPECT_EQ(held->text(QAccessible::Name), name);
        EXPECT_TRUE(held->state().selected && held->state().focused);
        EXPECT_EQ(list->focusChild(), held);
    };

    Listener inserted;
    ASSERT_TRUE(display->AddDevice([] {
        DeviceRecord r = Device(9);
        r.ip = {198, 18, 1, 0};  // sorts first: the list orders by the last octet
        return r;
    }()));
    // Device 2 was at row 1 and is pushed to row 2 by the device that enters above it.
    ASSERT_EQ(display->m_selected, 2) << "the store's selection follows its device";
    unchanged(inserted);
    EXPECT_EQ(inserted.RowsOf(QAccessible::ObjectCreated), (std::vector<int>{0}));
    EXPECT_EQ(Row(2), held) << "the reader's row is its device's";

    // Sorted by another key, every row moves: the reader is told the order
    // changed, once, and again nothing of the selection.
    Listener resorted;
    // By address the order is devices 9, 1, 2, 3; by right duration it is 1, 2, 3, 9. The held
    // device 2 so goes from row 2 back to row 1.
    display->m_sortMode = SortByRight;  // the right durations: 1, 2, 3 and 9 seconds
    display->Refresh();
    ASSERT_EQ(display->m_selected, 1);
    unchanged(resorted);
    EXPECT_EQ(resorted.Of(QAccessible::ObjectReorder).size(), 1u);
    EXPECT_TRUE(resorted.Of(QAccessible::ObjectCreated).empty());

    // A selection that does move is still heard.
    Listener moved;
    // Moves from device 2 at row 1 to device 3 at row 2. This shows that the silence checked above
    // comes from the selection staying on its device, not from events that are no longer sent.
    QTest::keyClick(display.get(), Qt::Key_Down);
    EXPECT_EQ(moved.RowsOf(QAccessible::SelectionRemove), (std::vector<int>{1}));
    EXPECT_EQ(moved.RowsOf(QAccessible::Selection), (std::vector<int>{2}));
    EXPECT_EQ(moved.RowsOf(QAccessible::Focus), (std::vector<int>{2}));
    EXPECT_FALSE(held->state().selected);
}

// The test rows all carry one MAC: each is still a row of its own.
TEST_F(AccessibleListTest, RowsThatShareAMacAreRowsOfTheirOwn)
{
    // The same record twice, equal in every field, so nothing in its contents can tell the two
    // rows apart.
    ASSERT_TRUE(display->AddDevice(Device(1)));
    ASSERT_TRUE(display->AddDevice(Device(1)));
    ASSERT_NE(Row(0), Row(1));
    EXPECT_EQ(list->indexOfChild(Row(1)), 1);
    Listener l;
    Actions(1)->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(display->m_selected, 1);
    EXPECT_EQ(l.RowsOf(QAccessible::Selection), (std::vector<int>{1}));
    Actions(0)->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(display->m_selected, 0);
    // Both presses are heard by this one listener, yet there is a single removal: the first press
    // had no earlier selection to clear.
    EXPECT_EQ(l.RowsOf(QAccessible::SelectionRemove), (std::vector<int>{1}));
}

TEST_F(AccessibleListTest, ClearedRowsAreSaidToBeGone)
{
    // Three rows exist, but only 0 and 2 are asked for below. Two destructions instead of three
    // show that a row nobody was given is not announced.
    Add(3);
    (void)Row(0);
    (void)Row(2);
    Listener l;
    display->ClearDevices();
    EXPECT_EQ(l.Of(QAccessible::ObjectDestroyed).size(), 2u) << "the rows a reader had been given";
    EXPECT_EQ(list->childCount(), 0);
    EXPECT_EQ(list->text(QAccessible::Name), "Device list, 0 devices");
}

// --------------------------------------------------------------- the window

class AccessibleWindowTest : public testing_support::AppFixture {};

TEST_F(AccessibleWindowTest, TheRowsShowMenuOpensTheDeviceMenuWhoseItemsAreNamed)
{
    // Two entries, so that the menu can be asked for on the second row and the selection seen to
    // go there.
    main.OnAddEntry();
    main.OnAddEntry();
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&main.m_display);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List) << "the list's own interface inside the window";
    ASSERT_EQ(list->childCount(), 2);
    // The action has to return with the menu still open: a menu that ran its own event loop would
    // hold the test here.
    list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_EQ(main.m_display.m_selected, 1);
    QMenu* menu = main.DeviceMenu();
    ASSERT_TRUE(menu->isVisible());
    QAccessibleInterface* items = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(items, nullptr);
    QStringList names;
    for (int i = 0; i < items->childCount(); ++i)
        names << items->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(names.contains("Assign IP Address...")) << names.join('|').toStdString();
    EXPECT_TRUE(names.contains("Configure Ports...")) << names.join('|').toStdString();
    // An open popup keeps taking mouse and keyboard input, so it is closed before the window and
    // before the next test.
    menu->hide();
    main.hide();
}

}  // namespace
