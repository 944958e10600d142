// The port list editor: what Add, Remove, OK and Cancel do to the list box
// and to the application's port list, and that a search then uses it.
#include "portconfigdlg.h"

#include "devicelist.h"
#include "msgbox.h"
#include "protocol.h"
#include "resource.h"
#include "searchdlg.h"
#include "tavrel.h"
#include "udp.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Ports = std::vector<std::uint32_t>;

// Drives the port list dialog through its control ids and compares the list box's texts, the
// numbers kept as item data, the messages shown and the application's port array. Open gives the
// application a list and creates the dialog on it; edits stay in the list box until OK copies them
// back. A MessageRecorder collects the message texts, so a refusal can be checked as a string.
// AddTest presses Add once for each table row, and NextSearchTest goes on to run a search tick
// that sends real UDP datagrams to receivers on loopback.
const QString InvalidPort = QStringLiteral("Error: Invalid Port ( 1024 >= port >= 65535)");
const QString DuplicatePort = QStringLiteral("Error: Duplicate Port");
const QString TooManyPorts = QStringLiteral("Error: Exceeded Maximum Number of Ports");
const QString NoNumber = QStringLiteral("Enter a positive integer.");
const QString NothingSelected = QStringLiteral("Please select a port to remove");

// A full list. All ten numbers have four digits, so number order and text order agree and TenTexts
// can be compared with Texts() directly.
const Ports TenPorts{2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009};
const QStringList TenTexts{"2000", "2001", "2002", "2003", "2004", "2005", "2006", "2007", "2008", "2009"};

class PortConfigDlgTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Many tests end with the dialog created but never closed, so this check also relies on
        // Create leaving it hidden.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "left open: " << w->windowTitle().toStdString();
    }

    // Gives the application a port list, then opens the dialog on it.
    void Open(const Ports& ports = {DefaultDevicePort})
    {
        // The array carries no length of its own, so the count has to be set together with the
        // copy, and both before Create, which fills the list box from them. The copy has no bound
        // either: the longest list used here has ten ports.
        app.m_nPortCount = static_cast<std::uint32_t>(ports.size());
        std::copy(ports.begin(), ports.end(), app.m_ports);
        dlg.Create();
    }

    QListWidget* list() const { return dlg.item<QListWidget>(IDC_PORT_LIST); }
    QLineEdit* edit() const { return dlg.item<QLineEdit>(IDC_PORT_EDIT); }
    void Click(int id) const { dlg.item<QPushButton>(id)->click(); }
    void Add(const QString& text) const
    {
        edit()->setText(text);
        Click(IDC_PORT_ADD);
    }
    void Select(const QString& text) const
    {
        const auto found = list()->findItems(text, Qt::MatchExactly);
        // A fatal assertion leaves only this helper, not the calling test, which would then go on
        // with nothing selected.
        ASSERT_EQ(found.size(), 1);
        found.front()->setSelected(true);
    }

    QStringList Texts() const
    {
        QStringList texts;
        for (int row = 0; row < list()->count(); ++row)
            texts << list()->item(row)->text();
        return texts;
    }
    // Reads the rows in the same order as Texts(), so the two results match index by index.
    Ports ItemData() const
    {
        Ports data;
        for (int row = 0; row < list()->count(); ++row)
            data.push_back(list()->item(row)->data(Qt::UserRole).toUInt());
        return data;
    }
    Ports AppPorts() const { return Ports(app.m_ports, app.m_ports + app.m_nPortCount); }

    CTavrelApp app{std::vector<platform::Adapter>{}};
    platform::MessageRecorder messages;
    // Mutable so that const helpers such as list() and Click() can reach the controls. Declared
    // after app, which its constructor takes, so it is built later and destroyed earlier.
    mutable CPortConfigDlg dlg{app};
};

TEST_F(PortConfigDlgTest, OpensWithTheApplicationsPortsAndZeroInTheEditBox)
{
    Open();
    EXPECT_EQ(Texts(), QStringList{"3040"});
    EXPECT_EQ(ItemData(), Ports{3040});
    EXPECT_EQ(edit()->text(), "0");
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(PortConfigDlgTest, ListsPortsInTextOrderWithThePortAsItemData)
{
    Open({3040, 10000, 30000, 2000});
    // Rows are ordered as strings: "10000" comes before "2000" because '1' is less than '2', and
    // "30000" before "3040" because the third characters are '0' and '4'.
    EXPECT_EQ(Texts(), (QStringList{"10000", "2000", "30000", "3040"}));
    EXPECT_EQ(ItemData(), (Ports{10000, 2000, 30000, 3040}));
}

struct AddCase {
    const char* name;
    Ports ports;    // the application's list when the dialog opens
    QString typed;  // the edit box's text when Add is pressed
    QStringList messages;
    QStringList listed;  // the list box afterwards
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class AddTest : public PortConfigDlgTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddTest, TestsInOrderAndAddsOnlyValidNewPorts)
{
    const AddCase& c = GetParam();
    Open(c.ports);
    const QStringList before = Texts();
    Add(c.typed);
    EXPECT_EQ(messages.texts, c.messages);
    EXPECT_EQ(Texts(), c.listed);
    if (!c.messages.isEmpty()) {
        EXPECT_EQ(Texts(), before) << "a refused Add must leave the list as it was";
    }
    // Add never touches what the user typed.
    EXPECT_EQ(edit()->text(), c.typed);
    // Compares number and text on every row, which would catch an insert that sorts the text but
    // leaves the number on another row.
    const Ports data = ItemData();
    for (int row = 0; row < list()->count(); ++row)
        EXPECT_EQ(PortText(data[static_cast<std::size_t>(row)]), list()->item(row)->text());
}

// Several rows break two rules at once and so fix the order of the tests: the count first, then
// duplicates, then the range. With ten ports listed, 2003 is a duplicate yet reports only the full
// list; 80, listed and below 1024, reports only the duplicate. Parsing skips leading blanks, takes
// a sign and stops at the first character that is no digit. In the last of the huge numbers,
// 4294971296 is 2^32 + 4000, so wrapping to 32 bits would add the free port 4000.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddTest,
    ::testing::Values(
        AddCase{"ZeroAsOpened", {3040}, "0", {InvalidPort}, {"3040"}},
        AddCase{"JustBelowRange", {3040}, "1023", {InvalidPort}, {"3040"}},
        AddCase{"LowestPort", {3040}, "1024", {}, {"1024", "3040"}},
        AddCase{"HighestPort", {3040}, "65535", {}, {"3040", "65535"}},
        AddCase{"JustAboveRange", {3040}, "65536", {InvalidPort}, {"3040"}},
        AddCase{"SortsByText", {3040}, "10000", {}, {"10000", "3040"}},
        AddCase{"LeadingZeroIsTheSamePort", {3040}, "03040", {DuplicatePort}, {"3040"}},
        AddCase{"DuplicateTestedBeforeRange", {3040, 80}, "80", {DuplicatePort}, {"3040", "80"}},
        AddCase{"TenPortsRefuseAValidPort", TenPorts, "5000", {TooManyPorts}, TenTexts},
        AddCase{"TenPortsRefuseADuplicateAsTooMany", TenPorts, "2003", {TooManyPorts}, TenTexts},
        AddCase{"TenPortsRefuseAnInvalidPortAsTooMany", TenPorts, "0", {TooManyPorts}, TenTexts},
        AddCase{"NinePortsTakeATenth", Ports(TenPorts.begin(), TenPorts.end() - 1), "2009", {}, TenTexts},
        AddCase{"LeadingBlanksSkipped", {3040}, " \t 4000", {}, {"3040", "4000"}},
        AddCase{"TrailingGarbageIgnored", {3040}, "4000abc", {}, {"3040", "4000"}},
        AddCase{"OnlyTheFirstNumberCounts", {3040}, "4000 5000", {}, {"3040", "4000"}},
        AddCase{"PlusSignAccepted", {3040}, "+4000", {}, {"3040", "4000"}},
        AddCase{"NegativeIsOutOfRange", {3040}, "-3040", {InvalidPort}, {"3040"}},
        AddCase{"HugeNumberIsOutOfRange", {3040}, "99999999999", {InvalidPort}, {"3040"}},
        // 2^32 + 3040: wrapping to 32 bits would make it pass as 3040.
        AddCase{"HugeNumberDoesNotWrapIntoRange", {3040}, "4294970336", {InvalidPort}, {"3040"}},
        AddCase{"HugeNumberDoesNotWrapIntoAFreePort", {3040}, "4294971296", {InvalidPort}, {"3040"}},
        AddCase{"EmptyBoxEndsAdd", {3040}, "", {NoNumber}, {"3040"}},
        AddCase{"BlanksOnlyEndAdd", {3040}, "   ", {NoNumber}, {"3040"}},
        AddCase{"LettersEndAdd", {3040}, "abc", {NoNumber}, {"3040"}},
        AddCase{"SignWithoutDigitsEndsAdd", {3040}, "-", {NoNumber}, {"3040"}}),
    [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

TEST_F(PortConfigDlgTest, ExchangeWithoutANumberKeepsTheOldValueAndFocusesTheEditBox)
{
    Open();
    // A first good Add gives m_nPort a value other than the 0 the box opens with; otherwise a kept
    // value and a reset one would look alike.
    Add("4000");
    ASSERT_EQ(dlg.m_nPort, 4000u);
    Add("");
    EXPECT_EQ(messages.texts, QStringList{NoNumber});
    EXPECT_EQ(dlg.m_nPort, 4000u);
    // QWidget::focusWidget names the child that last had setFocus called on it, even in a window
    // that is not active, so this works on a hidden dialog.
    EXPECT_EQ(dlg.focusWidget(), edit());
}

TEST_F(PortConfigDlgTest, AddKeepsTheSelection)
{
    Open({3040, 2000});
    Select("3040");
    Add("4000");
    ASSERT_EQ(list()->selectedItems().size(), 1);
    EXPECT_EQ(list()->selectedItems().front()->text(), "3040");
}

TEST_F(PortConfigDlgTest, RemoveWithoutSelectionAsksForOne)
{
    Open();
    Click(IDC_PORT_REMOVE);
    EXPECT_EQ(messages.texts, QStringList{NothingSelected});
    EXPECT_EQ(Texts(), QStringList{"3040"});
}

TEST_F(PortConfigDlgTest, RemoveDeletesTheSelectedPortAndLeavesNoSelection)
{
    Open({3040, 2000, 5000});
    Select("3040");
    Click(IDC_PORT_REMOVE);
    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_EQ(Texts(), (QStringList{"2000", "5000"}));
    EXPECT_TRUE(list()->selectedItems().isEmpty());
    // A second press must ask again, not remove a neighbour that the list box might have selected
    // after the first removal.
    Click(IDC_PORT_REMOVE);
    EXPECT_EQ(messages.texts, QStringList{NothingSelected});
}

TEST_F(PortConfigDlgTest, OkWritesTheListInTextOrder)
{
    Open();
    Add("10000");
    // OK reads the edit box too and needs a number in it; the 10000 left there by Add serves. The
    // order written is the list box's, so 10000 goes before 3040 although it was added later.
    Click(IDOK);
    EXPECT_EQ(dlg.result(), platform::IDOK);
    EXPECT_EQ(AppPorts(), (Ports{10000, 3040}));
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(PortConfigDlgTest, OkAfterRemovingEveryPortLeavesNoPorts)
{
    Open({3040, 2000});
    Select("3040");
    Click(IDC_PORT_REMOVE);
    Select("2000");
    Click(IDC_PORT_REMOVE);
    // The edit box still holds the 0 it opened with. Add would refuse that as out of range, but OK
    // only needs it to be a number.
    Click(IDOK);
    EXPECT_EQ(dlg.result(), platform::IDOK);
    EXPECT_EQ(app.m_nPortCount, 0u);
}

TEST_F(PortConfigDlgTest, CancelWritesNothing)
{
    Open();
    Add("4000");
    // One port added and one removed, so a Cancel that wrote back either change would show in the
    // application's list.
    Select("3040");
    Click(IDC_PORT_REMOVE);
    Click(IDCANCEL);
    EXPECT_EQ(dlg.result(), platform::IDCANCEL);
    EXPECT_EQ(AppPorts(), Ports{3040});
}

TEST_F(PortConfigDlgTest, RefusedOkThenCancelLeavesTheListUnchanged)
{
    Open();
    Add("4000");
    edit()->clear();
    // The emptied box stops OK with the same message as Add, before anything is copied to the
    // application.
    Click(IDOK);
    EXPECT_EQ(messages.texts, QStringList{NoNumber});
    EXPECT_EQ(dlg.result(), 0) << "the dialog must stay open";
    EXPECT_EQ(AppPorts(), Ports{3040});
    Click(IDCANCEL);
    EXPECT_EQ(dlg.result(), platform::IDCANCEL);
    EXPECT_EQ(AppPorts(), Ports{3040});
}

TEST_F(PortConfigDlgTest, OkAfterAFixedEditBoxWritesTheList)
{
    Open();
    Add("4000");
    edit()->clear();
    Click(IDOK);
    edit()->setText("0");
    Click(IDOK);
    EXPECT_EQ(dlg.result(), platform::IDOK);
    EXPECT_EQ(AppPorts(), (Ports{3040, 4000}));
}

// A receiver on 127.0.0.1 with a port the system chose.
class Receiver {
public:
    // EXPECT and not ASSERT, because a fatal assertion contains a return statement that a
    // constructor does not allow.
    Receiver() { EXPECT_TRUE(m_endpoint.Create(0, "127.0.0.1")); }
    std::uint32_t Port() const { return m_endpoint.LocalPort(); }
    // The next datagram, or empty when none comes within the time-out.
    std::vector<std::uint8_t> Next()
    {
        pollfd p{m_endpoint.Descriptor(), POLLIN, 0};
        // poll gives 1 when a datagram waits, 0 on time-out and -1 on error; anything but 1 ends
        // as an empty result, so a missing datagram fails the caller's comparison instead of
        // blocking the test.
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(WaitLimit).count())) != 1)
            return {};
        std::vector<std::uint8_t> data(platform::UdpEndpoint::ReceiveBufferSize);
        std::string from;
        unsigned fromPort = 0;
        const int n = m_endpoint.ReceiveFrom(data.data(), static_cast<int>(data.size()), from, fromPort);
        data.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return data;
    }

private:
    static constexpr std::chrono::seconds WaitLimit{5};
    platform::UdpEndpoint m_endpoint;
};

class NextSearchTest : public PortConfigDlgTest {
protected:
    void SetUp() override
    {
        // Turns the search's broadcast destination to loopback, where the receivers are bound.
        std::snprintf(BroadcastAddress, sizeof BroadcastAddress, "%s", "127.0.0.1");
        app.OpenEndpoint();
        ASSERT_TRUE(app.m_socket.IsOpen());
    }
    void TearDown() override
    {
        app.m_socket.Close();
        // The override hides the base version, so the check for windows left open has to be called
        // by hand.
        PortConfigDlgTest::TearDown();
    }
    // Runs the first tick of a search, which sends to every listed port.
    void SearchOnce()
    {
        CDeviceList list;
        CSearchDlg search(app, app.m_socket, list);
        search.Create();
        // Calling the handler directly gives the first tick at once, without an event loop or a
        // wait for the timer.
        search.OnTimer(CSearchDlg::SearchTimerId);
        search.OnCancel();
    }
};

TEST_F(NextSearchTest, SendsToEveryConfiguredPort)
{
    Receiver first, second;
    Open();
    Add(QString::number(first.Port()));
    Add(QString::number(second.Port()));
    // Removes the default port so that the list holds the two receivers alone.
    Select("3040");
    Click(IDC_PORT_REMOVE);
    Click(IDOK);
    ASSERT_EQ(app.m_nPortCount, 2u);

    SearchOnce();
    const auto a = first.Next();
    const auto b = second.Next();
    EXPECT_EQ(a.size(), proto::SearchRequestSize);
    // Equal bytes show that one request, with one random number, went to both ports.
    EXPECT_EQ(a, b);
    EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join('\n').toStdString();
}

TEST_F(NextSearchTest, SendsNothingWithoutPorts)
{
    Receiver receiver;
    Open({receiver.Port()});
    Select(QString::number(receiver.Port()));
    Click(IDC_PORT_REMOVE);
    Click(IDOK);
    ASSERT_EQ(app.m_nPortCount, 0u);

    SearchOnce();
    // A marker sent afterwards must be the first thing the receiver sees.
    const std::array<std::uint8_t, 1> marker{0x5A};
    // Sent from the same socket over loopback, the marker queues behind any request already sent,
    // so reading it first proves that none was, without waiting out the five seconds.
    app.m_socket.SendTo(marker.data(), 1, receiver.Port(), "127.0.0.1");
    EXPECT_EQ(receiver.Next(), std::vector<std::uint8_t>(marker.begin(), marker.end()));
}

}  // namespace
