#include "app_fixture.h"

#include "resource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace testing_support;

namespace {

class MainWindowTest : public AppFixture {};

TEST_F(MainWindowTest, StartsUnsortedWithoutTheMacLine)
{
    EXPECT_EQ(app.m_pMainDlg, &main);
    EXPECT_EQ(main.windowTitle(), " Orvenda Kelvrin v1.0");
    EXPECT_EQ(main.m_display.GetDeviceCount(), 0u);
    EXPECT_FALSE(main.item<QCheckBox>(IDC_SHOW_MAC)->isChecked());
    EXPECT_TRUE(main.m_chkShowLeft->isChecked());
    EXPECT_TRUE(main.m_chkShowRight->isChecked());
    EXPECT_EQ(main.m_cmbSortBy->currentText(), "Unsorted");
    EXPECT_EQ(main.m_nSortBy, SortNone);
    EXPECT_EQ(main.m_display.m_sortMode, SortNone);
    EXPECT_FALSE(main.m_display.m_showMac);
    EXPECT_EQ(main.m_display.parentWidget(), &main) << "the list sits in the window as control 1001";
    EXPECT_EQ(main.GetDlgItem(IDC_NETDISPLAY), &main.m_display);
    for (int hidden : {IDC_ADD_ENTRY, IDC_CLEAR, IDC_CONFIGURE, IDC_ASSIGN_IP, IDC_WEB_BROWSER, IDC_BOOTLOADER,
                       IDC_HYPERTERMINAL})
        EXPECT_TRUE(main.GetDlgItem(hidden)->isHidden()) << hidden;
    EXPECT_TRUE(main.item<QPushButton>(platform::IDOK)->isDefault());
}

TEST_F(MainWindowTest, EnterPressesTheDefaultButtonAndEndsTheWindow)
{
    main.show();
    QApplication::setActiveWindow(&main);
    main.item<QPushButton>(platform::IDOK)->setFocus();
    QTest::keyClick(&main, Qt::Key_Return);
    EXPECT_EQ(main.result(), platform::IDOK);
    EXPECT_FALSE(main.isVisible());
}

// The status counter lives as long as the program and other tests move it
// on, so the cycle from the program's start is checked in a fresh run of
// this test alone (the "threadsafe" style starts the test program again).
TEST_F(MainWindowTest, TestRowsCycleTheirStatusFromTheStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 5; ++i)
                main.OnAddEntry();
            std::string statuses;
            for (std::uint32_t i = 0; i < main.m_display.GetDeviceCount(); ++i)
                statuses += ' ' + std::to_string(main.m_display.At(i)->status);
            std::fprintf(stderr, "statuses%s\n", statuses.c_str());
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "statuses 1 2 255 0 1\n");

    main.OnAddEntry();
    ASSERT_EQ(main.m_display.GetDeviceCount(), 1u);
    const DeviceRecord& r = *main.m_display.At(0);
    EXPECT_EQ(r.ip, (std::array<std::uint8_t, 4>{25, 25, 255, 25}));
    EXPECT_EQ(r.port, 3040);
    EXPECT_EQ(r.leftLabel, "Event1:");
    main.OnClear();
    EXPECT_EQ(main.m_display.GetDeviceCount(), 0u);
}

TEST_F(MainWindowTest, CheckBoxesAndSortByDriveTheList)
{
    main.item<QCheckBox>(IDC_SHOW_MAC)->click();
    EXPECT_TRUE(main.m_display.m_showMac);
    main.m_chkShowLeft->click();
    EXPECT_FALSE(main.m_display.m_showLeft);
    main.m_chkShowRight->click();
    EXPECT_FALSE(main.m_display.m_showRight);

    DeviceRecord a, b;
    a.ip = {10, 0, 0, 7};
    a.mac[5] = 1;
    b.ip = {192, 168, 1, 5};
    b.mac[5] = 2;
    main.m_display.AddDevice(a);
    main.m_display.AddDevice(b);
    main.m_cmbSortBy->setCurrentIndex(SortByIp);
    main.m_cmbSortBy->activated(SortByIp);
    EXPECT_EQ(main.m_nSortBy, SortByIp);
    EXPECT_EQ(main.m_display.m_sortMode, SortByIp);
    EXPECT_EQ(main.m_display.At(0)->ip[3], 5) << "re-sorted at once";
}

TEST_F(MainWindowTest, AssignWithoutSelectionDoesNothing)
{
    platform::MessageRecorder messages;
    main.OnAddEntry();
    main.OnAssignIp();
    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

TEST_F(MainWindowTest, WindowMenuEndsWithAbout)
{
    const QList<QAction*> actions = main.SystemMenu()->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.last()->text(), "&About tavrel...");

    bool aboutShown = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == "About tavrel") {
                aboutShown = true;
                static_cast<QDialog*>(w)->accept();
            }
        }
    });
    actions.last()->trigger();
    EXPECT_TRUE(aboutShown);
}

}  // namespace
