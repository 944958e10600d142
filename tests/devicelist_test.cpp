// The device list's store on its own, without a window: records, slots,
// selection and the three sort orders, seen through the two view hooks.
#include "devicelist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts the view hooks and checks, at each repaint request, that the list
// is already in the order of its sort mode.
class ProbeList : public CDeviceList {
public:
    // A refused add is checked by comparing this and repaints before and after the call, so both
    // have to count every call of their hook.
    int fits = 0;
    int repaints = 0;
    std::string calls;  // "F" and "R" in the order they came
    // One copy of the names per RepaintAll call. Rows sorted only after the repaint request would
    // show here as an unsorted copy, even if the list ends up in order.
    std::vector<std::vector<std::string>> orderAtRepaint;

    // Reads just the first m_count slots, so a pointer left in a later slot does not appear in the
    // result.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < m_count; ++i)
            names.push_back(m_devices[i]->name);
        return names;
    }

protected:
    void FitScrollBar() override
    {
        ++fits;
        calls += 'F';
    }
    void RepaintAll() override
    {
        ++repaints;
        calls += 'R';
        orderAtRepaint.push_back(Names());
    }
};

// Builds a record whose left fields are the key under test, mirrored into the right fields. Left
// days 1 and 2 become right days 999 and 998, so a sort on the right fields puts the two in the
// opposite order.
DeviceRecord Left(std::string name, std::uint32_t days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds)
{
    DeviceRecord r;
    r.name = std::move(name);
    r.leftDays = days;
    r.leftHours = hours;
    r.leftMinutes = minutes;
    r.leftSeconds = seconds;
    // Right fields in the opposite order, so a mode that reads the wrong
    // column sorts differently.
    r.rightDays = 1000 - days;
    // The subtraction is done in int and cast back to a byte. Hours 0 becomes 100, which is no
    // clock value but serves as a sort key.
    r.rightHours = static_cast<std::uint8_t>(100 - hours);
    r.rightMinutes = static_cast<std::uint8_t>(100 - minutes);
    r.rightSeconds = static_cast<std::uint8_t>(100 - seconds);
    return r;
}

// The mirror image of Left: the given values go into the right fields and the reversed ones into
// the left, for the cases that sort by the right column.
DeviceRecord Right(std::string name, std::uint32_t days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds)
{
    DeviceRecord r;
    r.name = std::move(name);
    r.rightDays = days;
    r.rightHours = hours;
    r.rightMinutes = minutes;
    r.rightSeconds = seconds;
    r.leftDays = 1000 - days;
    r.leftHours = static_cast<std::uint8_t>(100 - hours);
    r.leftMinutes = static_cast<std::uint8_t>(100 - minutes);
    r.leftSeconds = static_cast<std::uint8_t>(100 - seconds);
    return r;
}

DeviceRecord Ip(std::string name, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    DeviceRecord r;
    r.name = std::move(name);
    r.ip = {a, b, c, d};
    return r;
}

DeviceRecord Named(const std::string& name, std::uint8_t tag = 0)
{
    DeviceRecord r;
    r.name = name;
    r.mac = {0x00, 0x50, 0xC2, 0x00, 0x00, tag};
    r.ip = {192, 168, 1, tag};
    r.port = static_cast<std::uint16_t>(3000 + tag);
    return r;
}

// ---------------------------------------------------------------- sort keys

struct SortCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters and
    // digits.
    const char* name;
    // A plain integer, so the table can also hold values such as -1 and 7 that must leave the rows
    // unsorted.
    std::int32_t mode;
    std::vector<DeviceRecord> added;  // in this order
    std::vector<std::string> expected;
};

class SortKeyTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortKeyTest, AddingInOrderGivesSortedRows)
{
    const SortCase& c = GetParam();
    ProbeList list;
    // Set before the first add, because this test never calls Refresh: the adds alone have to keep
    // the rows sorted.
    list.m_sortMode = c.mode;
    for (const DeviceRecord& r : c.added)
        list.AddDevice(r);
    EXPECT_EQ(list.Names(), c.expected);
    // Every repaint request already saw the rows in order.
    ASSERT_FALSE(list.orderAtRepaint.empty());
    // Only the last copy is compared, since the earlier ones were taken while some rows were still
    // to come.
    EXPECT_EQ(list.orderAtRepaint.back(), c.expected);
}

// Adds the rows in the default mode, which keeps arrival order, and then switches. One Refresh has
// to do the whole sort, so five rows in reverse order must all be put right in a single call.
TEST_P(SortKeyTest, RefreshAfterSwitchingModeSortsTheSameWay)
{
    const SortCase& c = GetParam();
    ProbeList list;
    for (const DeviceRecord& r : c.added)
        list.AddDevice(r);
    list.m_sortMode = c.mode;
    list.Refresh();
    EXPECT_EQ(list.Names(), c.expected);
}

const SortCase kSortCases[] = {
    {"LeftDaysBeforeHours", SortByLeft, {Left("1d0h", 1, 0, 0, 0), Left("0d23h", 0, 23, 0, 0)}, {"0d23h", "1d0h"}},
    {"LeftMinutesDecideOnEqualHours", SortByLeft,
     {Left("m10", 2, 5, 10, 0), Left("m9", 2, 5, 9, 59)}, {"m9", "m10"}},
    {"LeftSecondsDecideOnEqualMinutes", SortByLeft,
     {Left("s30", 2, 5, 9, 30), Left("s29", 2, 5, 9, 29)}, {"s29", "s30"}},
    {"LeftDaysCompareUnsigned", SortByLeft,
     {Left("big", 0x80000000u, 0, 0, 0), Left("one", 1, 0, 0, 0)}, {"one", "big"}},
    {"LeftReverseNeedsManyPasses", SortByLeft,
     {Left("e", 5, 0, 0, 0), Left("d", 4, 0, 0, 0), Left("c", 3, 0, 0, 0), Left("b", 2, 0, 0, 0),
      Left("a", 1, 0, 0, 0)},
     {"a", "b", "c", "d", "e"}},
    {"RightDaysBeforeHours", SortByRight, {Right("1d0h", 1, 0, 0, 0), Right("0d23h", 0, 23, 0, 0)}, {"0d23h", "1d0h"}},
    {"RightMinutesThenSeconds", SortByRight,
     {Right("m10", 0, 1, 10, 0), Right("s5", 0, 1, 9, 5), Right("s4", 0, 1, 9, 4)}, {"s4", "s5", "m10"}},
    {"IpLastNumberFirst", SortByIp, {Ip("10.0.0.7", 10, 0, 0, 7), Ip("192.168.1.5", 192, 168, 1, 5)},
     {"192.168.1.5", "10.0.0.7"}},
    {"IpThirdNumberNext", SortByIp, {Ip("192.168.1.20", 192, 168, 1, 20), Ip("192.168.2.10", 192, 168, 2, 10)},
     {"192.168.2.10", "192.168.1.20"}},
    {"IpFirstNumberLast", SortByIp, {Ip("11.1.1.1", 11, 1, 1, 1), Ip("10.1.1.1", 10, 1, 1, 1)},
     {"10.1.1.1", "11.1.1.1"}},
    {"IpBytesCompareUnsigned", SortByIp, {Ip("x.255", 1, 1, 1, 255), Ip("x.200", 1, 1, 1, 200), Ip("x.1", 1, 1, 1, 1)},
     {"x.1", "x.200", "x.255"}},
    {"EqualKeysKeepInsertionOrder", SortByLeft,
     {Left("first", 3, 0, 0, 0), Left("late", 9, 0, 0, 0), Left("second", 3, 0, 0, 0), Left("early", 1, 0, 0, 0),
      Left("third", 3, 0, 0, 0)},
     {"early", "first", "second", "third", "late"}},
    {"EqualIpsKeepInsertionOrder", SortByIp,
     {Ip("a", 10, 0, 0, 9), Ip("b", 10, 0, 0, 9), Ip("low", 10, 0, 0, 1), Ip("c", 10, 0, 0, 9)},
     {"low", "a", "b", "c"}},
    {"UnsortedKeepsArrival", SortNone, {Left("b", 2, 0, 0, 0), Left("a", 1, 0, 0, 0), Left("c", 3, 0, 0, 0)},
     {"b", "a", "c"}},
    {"OtherModeValuesDoNotSort", -1, {Left("b", 2, 0, 0, 0), Left("a", 1, 0, 0, 0)}, {"b", "a"}},
    {"LargeModeValuesDoNotSort", 7, {Left("b", 2, 0, 0, 0), Left("a", 1, 0, 0, 0)}, {"b", "a"}},
};

INSTANTIATE_TEST_SUITE_P(Keys, SortKeyTest, ::testing::ValuesIn(kSortCases),
                         [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- store behaviour

TEST(DeviceListTest, StartsEmptyWithTheDocumentedDefaults)
{
    ProbeList list;
    EXPECT_EQ(list.GetDeviceCount(), 0u);
    EXPECT_EQ(list.m_selected, -1);
    EXPECT_FALSE(list.HasSelection());
    EXPECT_EQ(list.m_sortMode, SortNone);
    EXPECT_TRUE(list.m_showMac);
    EXPECT_TRUE(list.m_showLeft);
    EXPECT_TRUE(list.m_showRight);
    for (const DeviceRecord* slot : list.m_devices)
        EXPECT_EQ(slot, nullptr);
}

// The whole call string is compared, so order counts as well as number. Adding and clearing give
// "FR", while Refresh leaves the number of rows alone and adds just an "R".
TEST(DeviceListTest, EachChangeFitsTheScrollBarThenRepaints)
{
    ProbeList list;
    EXPECT_TRUE(list.AddDevice(Named("a")));
    EXPECT_EQ(list.calls, "FR");
    list.Refresh();
    EXPECT_EQ(list.calls, "FRR");
    list.ClearDevices();
    EXPECT_EQ(list.calls, "FRRFR");
}

TEST(DeviceListTest, SelectionFollowsItsDeviceThroughSwaps)
{
    ProbeList list;
    list.m_sortMode = SortByLeft;
    list.AddDevice(Left("c", 30, 0, 0, 0));
    list.AddDevice(Left("d", 40, 0, 0, 0));
    list.m_selected = 1;  // "d"
    list.AddDevice(Left("a", 10, 0, 0, 0));  // "a" passes "d", then "c"
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(list.m_selected, 2);
    // "b" starts at index 3 and passes "d" at index 2, which moves the selection to 3. It then
    // passes "c", a swap that does not involve the selected row and must leave the index as it is.
    list.AddDevice(Left("b", 20, 0, 0, 0));
    EXPECT_EQ(list.m_selected, 3);
    EXPECT_EQ(list.m_devices[3]->name, "d");

    // Selected row moving up, and the other side of a swap.
    list.m_selected = 0;  // "a"
    // The right days of a, b, c and d are 990, 980, 970 and 960, so sorting them upwards gives d,
    // c, b, a and takes the selected "a" from index 0 to 3.
    list.m_sortMode = SortByRight;  // right fields run the other way: full reversal
    list.Refresh();
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"d", "c", "b", "a"}));
    EXPECT_EQ(list.m_selected, 3);
}

TEST(DeviceListTest, AddingNeverChangesWhichDeviceIsSelected)
{
    ProbeList list;
    list.m_sortMode = SortByIp;
    list.AddDevice(Ip("x.9", 10, 0, 0, 9));
    list.m_selected = 0;
    list.AddDevice(Ip("x.99", 10, 0, 0, 99));  // goes last: index unchanged
    EXPECT_EQ(list.m_selected, 0);
    list.AddDevice(Ip("x.1", 10, 0, 0, 1));  // goes first
    // The index is now 1, because "x.1" went in front. The test looks up the name through the
    // index, since it is the device that must stay the same and not its number.
    EXPECT_EQ(list.m_devices[static_cast<std::size_t>(list.m_selected)]->name, "x.9");
}

TEST(DeviceListTest, SortingMovesPointersNotRecords)
{
    ProbeList list;
    list.AddDevice(Left("b", 2, 0, 0, 0));
    list.AddDevice(Left("a", 1, 0, 0, 0));
    // The addresses are taken before the sort. Had the sort exchanged the records' contents, slot
    // 0 would still hold the address of "b" afterwards.
    const DeviceRecord* b = list.m_devices[0];
    const DeviceRecord* a = list.m_devices[1];
    list.m_sortMode = SortByLeft;
    list.Refresh();
    EXPECT_EQ(list.m_devices[0], a);
    EXPECT_EQ(list.m_devices[1], b);
}

TEST(DeviceListTest, UnsortedAfterSortKeepsOrderAndAppendsNewRecords)
{
    ProbeList list;
    list.AddDevice(Left("c", 3, 0, 0, 0));
    list.AddDevice(Left("a", 1, 0, 0, 0));
    list.AddDevice(Left("b", 2, 0, 0, 0));
    list.m_sortMode = SortByLeft;
    list.Refresh();
    list.m_sortMode = SortNone;
    list.Refresh();
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"a", "b", "c"}));  // arrival order is not restored
    // With 0 days this record would go first in a sort by the left column, so finding it last
    // shows that the add did not sort.
    list.AddDevice(Left("zero", 0, 0, 0, 0));
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"a", "b", "c", "zero"}));
}

TEST(DeviceListTest, The257thRecordIsRefusedAndNothingChanges)
{
    ProbeList list;
    list.m_sortMode = SortByIp;
    // The last IP number falls from 255 as i rises, so each new record has a smaller key than the
    // ones before it and has to move to the front. The list is filled with a reordering at every
    // step.
    for (unsigned i = 0; i < MaxDevices; ++i)
        ASSERT_TRUE(list.AddDevice(Ip("d" + std::to_string(i), 10, 0, 0, static_cast<std::uint8_t>(255 - i))));
    ASSERT_EQ(list.GetDeviceCount(), MaxDevices);
    list.m_selected = 17;
    // A copy of the slot pointers, so the later comparison notices rows that changed places as
    // well as a record that was replaced.
    const auto before = list.m_devices;
    const int fits = list.fits;
    const int repaints = list.repaints;

    // It would sort first, if it were taken.
    EXPECT_FALSE(list.AddDevice(Ip("extra", 10, 0, 0, 0)));
    EXPECT_EQ(list.GetDeviceCount(), MaxDevices);
    EXPECT_EQ(list.m_devices, before);
    EXPECT_EQ(list.m_selected, 17);
    EXPECT_EQ(list.fits, fits);
    EXPECT_EQ(list.repaints, repaints);
}

TEST(DeviceListTest, StoredRecordIsAnIndependentCopy)
{
    ProbeList list;
    {
        DeviceRecord entry = Named("Gateway", 7);
        entry.description = "Front door";
        entry.leftLabel = "Up: ";
        entry.rightLabel = "Since: ";
        entry.extra = {1, 2, 3, 4, 5, 6, 7, 8};
        entry.status = 255;
        ASSERT_TRUE(list.AddDevice(entry));
        EXPECT_NE(list.m_devices[0], &entry);
        entry.name[0] = 'X';
        // Growing the string to 1000 characters and changing its contents would show in the stored
        // record if the two shared their text.
        entry.description.assign(1000, 'y');
        entry.leftLabel.clear();
        entry.mac[5] = 0xEE;
        entry.ip[0] = 1;
        entry.extra[0] = 99;
    }  // and the caller's record is gone
    const DeviceRecord& stored = *list.m_devices[0];
    EXPECT_EQ(stored.name, "Gateway");
    EXPECT_EQ(stored.description, "Front door");
    EXPECT_EQ(stored.leftLabel, "Up: ");
    EXPECT_EQ(stored.rightLabel, "Since: ");
    EXPECT_EQ(stored.mac[5], 7);
    EXPECT_EQ(stored.ip[0], 192);
    EXPECT_EQ(stored.port, 3007);
    EXPECT_EQ(stored.status, 255);
    EXPECT_EQ(stored.extra, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(DeviceListTest, AccessorsReadTheRightRecordAndLeaveBuffersAloneOtherwise)
{
    ProbeList list;
    // Filled with 0xAA so that a failed call that writes even one byte can be seen.
    std::uint8_t mac[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    std::uint8_t ip[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_FALSE(list.GetMacAt(0, mac));
    EXPECT_FALSE(list.GetSelectedMac(mac));
    EXPECT_FALSE(list.GetSelectedIp(ip));

    list.AddDevice(Named("a", 1));
    list.AddDevice(Named("b", 2));
    EXPECT_FALSE(list.GetMacAt(2, mac));  // index equal to the count
    // The largest index catches a bounds check that adds one, which would wrap to 0, or one that
    // compares signed numbers, where it would be -1 and less than the count.
    EXPECT_FALSE(list.GetMacAt(0xFFFFFFFFu, mac));
    EXPECT_FALSE(list.GetSelectedMac(mac));
    EXPECT_FALSE(list.GetSelectedIp(ip));
    for (std::uint8_t byte : mac)
        EXPECT_EQ(byte, 0xAA);
    for (std::uint8_t byte : ip)
        EXPECT_EQ(byte, 0xAA);

    ASSERT_TRUE(list.GetMacAt(1, mac));
    EXPECT_EQ(mac[5], 2);
    EXPECT_EQ(mac[0], 0x00);

    // Row 0 is selected after row 1 was read into the same buffer, so a MAC ending in 1 can only
    // come from the new call.
    list.m_selected = 0;
    ASSERT_TRUE(list.HasSelection());
    ASSERT_TRUE(list.GetSelectedMac(mac));
    EXPECT_EQ(mac[5], 1);
    ASSERT_TRUE(list.GetSelectedIp(ip));
    EXPECT_EQ(ip[0], 192);
    EXPECT_EQ(ip[3], 1);
    EXPECT_EQ(list.GetSelectedPort(), 3001);
}

TEST(DeviceListTest, ClearDeletesEverythingAndEndsInARepaint)
{
    ProbeList list;
    list.AddDevice(Named("a"));
    list.AddDevice(Named("b"));
    list.m_selected = 1;
    // Drops the letters from the two adds, so that the string checked below holds only what
    // ClearDevices asked for.
    list.calls.clear();
    list.ClearDevices();
    EXPECT_EQ(list.GetDeviceCount(), 0u);
    EXPECT_EQ(list.m_selected, -1);
    // Goes through every slot and not just those below the count, which is 0 by now.
    for (const DeviceRecord* slot : list.m_devices)
        EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(list.calls, "FR");
    // Slots are reused from the front.
    list.AddDevice(Named("c"));
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"c"}));
}

TEST(DeviceListTest, ClearOnAnEmptyListStillUpdatesTheScrollBar)
{
    ProbeList list;
    list.ClearDevices();
    EXPECT_EQ(list.GetDeviceCount(), 0u);
    EXPECT_EQ(list.m_selected, -1);
    EXPECT_EQ(list.fits, 1);
    EXPECT_EQ(list.repaints, 1);
}

TEST(DeviceListTest, OneRecordIsNeverCompared)
{
    // A record parked behind the count would be swapped to the front if the
    // single record were compared with anything.
    for (std::int32_t mode : {SortByLeft, SortByRight, SortByIp}) {
        ProbeList list;
        list.AddDevice(Left("only", 50, 50, 50, 50));
        list.m_devices[0]->ip = {9, 9, 9, 9};
        list.m_selected = 0;
        auto* parked = new DeviceRecord(Left("parked", 0, 0, 0, 0));
        parked->ip = {0, 0, 0, 0};
        // Left made this 1000, against 950 for "only". At 0 the parked record has the smaller key
        // in all three modes, and any comparison would swap it forward.
        parked->rightDays = 0;
        list.m_devices[1] = parked;  // the list deletes it with the rest
        list.m_sortMode = mode;
        list.Refresh();
        EXPECT_EQ(list.m_devices[0]->name, "only") << "mode " << mode;
        EXPECT_EQ(list.m_devices[1], parked) << "mode " << mode;
        EXPECT_EQ(list.m_selected, 0) << "mode " << mode;
    }
}

}  // namespace

// The window's row is made from the reply a search took (the record both
// programs share) and gives it back for the saved list: every field in its
// place, the captions with the ": " the row draws after them and without it
// again; a caption that ends so itself keeps it.
TEST(DeviceRecordOfAReply, TakesEveryFieldAndGivesItBack)
{
    FoundDevice d;
    proto::SearchReply& r = d.reply;
    r.status = 255;
    r.leftDays = 65535;
    r.leftHours = 23;
    r.leftMinutes = 59;
    r.leftSeconds = 58;
    r.rightDays = 7;
    r.rightHours = 1;
    r.rightMinutes = 2;
    r.rightSeconds = 3;
    r.mac = {0x02, 0xab, 0xcd, 0xef, 0x00, 0x7f};
    r.ip = {198, 18, 4, 2};
    r.extra = {1, 2, 3, 4, 5, 6, 7, 8};
    r.name = "Pump\x1b 4";
    r.description = "North";
    r.leftLabel = "Uptime";
    r.rightLabel = "Ends: ";
    d.port = 40123;
    d.interface = "veth0";

    const DeviceRecord row = DeviceRecord::Of(d);
    EXPECT_EQ(row.status, 255);
    EXPECT_EQ(row.leftDays, 65535u);
    EXPECT_EQ(row.leftHours, 23);
    EXPECT_EQ(row.leftMinutes, 59);
    EXPECT_EQ(row.leftSeconds, 58);
    EXPECT_EQ(row.rightDays, 7u);
    EXPECT_EQ(row.rightHours, 1);
    EXPECT_EQ(row.rightMinutes, 2);
    EXPECT_EQ(row.rightSeconds, 3);
    EXPECT_EQ(row.mac, r.mac);
    EXPECT_EQ(row.ip, r.ip);
    EXPECT_EQ(row.port, 40123);
    EXPECT_EQ(row.extra, r.extra);
    EXPECT_EQ(row.name, r.name);
    EXPECT_EQ(row.description, "North");
    EXPECT_EQ(row.leftLabel, "Uptime: ");
    EXPECT_EQ(row.rightLabel, "Ends: : ");
    EXPECT_EQ(row.interface, "veth0");

    const FoundDevice back = row.Found();
    EXPECT_EQ(back.reply, r);
    EXPECT_EQ(back.port, d.port);
    EXPECT_EQ(back.interface, d.interface);
}
