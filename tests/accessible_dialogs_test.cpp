// What a screen reader calls each control of the five dialogs: a field by
// the static text that labels it in its template (or the name the template
// gives a field nothing labels), each box of an address field by its part,
// a button or check box by its text without the mnemonic marker.
#include "dialogs.h"
#include "ipaddressctrl.h"
#include "msgbox.h"
#include "resource.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

using platform::CDialog;
using platform::Ctl;
using platform::DialogTemplate;

namespace {

QString nameOf(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

struct Dialog {
    const char* name;
    const DialogTemplate* tmpl;
};

const Dialog kDialogs[] = {
    {"About", &AboutTemplate},   {"Main", &MainTemplate},         {"Search", &SearchTemplate},
    {"Assign", &AssignTemplate}, {"PortConfig", &PortConfigTemplate},
};

struct FieldCase {
    const DialogTemplate* tmpl;
    int id;
    int part;  // the box of an address field, else -1
    const char* expected;
};

const FieldCase kFields[] = {
    {&MainTemplate, IDC_SORT_BY, -1, "Sort By"},
    {&SearchTemplate, IDC_SEARCH_PROGRESS, -1, "Search progress"},
    {&SearchTemplate, IDC_SEARCH_REMAINING, -1, "Time remaining"},
    {&SearchTemplate, IDC_SEARCH_FOUND, -1, "Devices found"},
    {&AssignTemplate, IDC_ASSIGN_IP_ADDRESS, -1, "IP Address"},
    {&AssignTemplate, IDC_ASSIGN_IP_ADDRESS, 0, "IP Address, part 1 of 4"},
    {&AssignTemplate, IDC_ASSIGN_IP_ADDRESS, 1, "IP Address, part 2 of 4"},
    {&AssignTemplate, IDC_ASSIGN_IP_ADDRESS, 2, "IP Address, part 3 of 4"},
    {&AssignTemplate, IDC_ASSIGN_IP_ADDRESS, 3, "IP Address, part 4 of 4"},
    {&AssignTemplate, IDC_ASSIGN_MASK, 0, "Subnet Mask, part 1 of 4"},
    {&AssignTemplate, IDC_ASSIGN_MASK, 3, "Subnet Mask, part 4 of 4"},
    {&AssignTemplate, IDC_ASSIGN_GATEWAY, 0, "Default Gateway, part 1 of 4"},
    {&AssignTemplate, IDC_ASSIGN_GATEWAY, 3, "Default Gateway, part 4 of 4"},
    {&AssignTemplate, IDC_ASSIGN_STATUS, -1, "Status"},
    {&AssignTemplate, IDC_ASSIGN_PROGRESS, -1, "Assign progress"},
    {&PortConfigTemplate, IDC_PORT_LIST, -1, "Remote UDP Port(s)"},
    {&PortConfigTemplate, IDC_PORT_EDIT, -1, "Remote UDP Port(s)"},
};

class FieldNameTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldNameTest, IsTheLabelOfTheTemplate)
{
    const FieldCase& c = GetParam();
    CDialog dlg(*c.tmpl);
    dlg.Create();
    QWidget* w = dlg.GetDlgItem(c.id);
    ASSERT_NE(w, nullptr);
    if (c.part >= 0) {
        auto* address = qobject_cast<platform::CIPAddressCtrl*>(w);
        ASSERT_NE(address, nullptr);
        w = address->field(c.part);
    }
    EXPECT_EQ(nameOf(w).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Templates, FieldNameTest, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                             return std::to_string(info.param.tmpl->id) + "_" + std::to_string(info.param.id) + "_" +
                                    (info.param.part < 0 ? std::string("whole") : std::to_string(info.param.part));
                         });

// Every control of every dialog: nothing a reader reaches is unnamed.
class EveryControlTest : public ::testing::TestWithParam<Dialog> {};

TEST_P(EveryControlTest, HasAName)
{
    const DialogTemplate& tmpl = *GetParam().tmpl;
    CDialog dlg(tmpl);
    dlg.Create();
    for (std::size_t i = 0; i < tmpl.controls.size(); ++i) {
        const platform::ControlTemplate& ctl = tmpl.controls[i];
        QWidget* w = dlg.ControlAt(i);
        if (!w)
            continue;
        const std::string what = std::string(GetParam().name) + " control " + std::to_string(i);
        switch (ctl.kind) {
        case Ctl::PushButton:
        case Ctl::DefPushButton:
        case Ctl::CheckBox:
            EXPECT_EQ(nameOf(w), platform::WithoutMnemonic(QString::fromLatin1(ctl.text))) << what;
            EXPECT_FALSE(nameOf(w).isEmpty()) << what;
            break;
        case Ctl::IpAddress:
            for (int part = 0; part < 4; ++part) {
                const QString name = nameOf(static_cast<platform::CIPAddressCtrl*>(w)->field(part));
                EXPECT_TRUE(name.endsWith(QStringLiteral(", part %1 of 4").arg(part + 1))) << what;
                EXPECT_GT(name.size(), QStringLiteral(", part 1 of 4").size()) << what;
            }
            break;
        case Ctl::Edit:
        case Ctl::ComboBox:
        case Ctl::ListBox:
        case Ctl::Progress:
            EXPECT_FALSE(nameOf(w).isEmpty()) << what;
            break;
        default:
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Templates, EveryControlTest, ::testing::ValuesIn(kDialogs),
                         [](const ::testing::TestParamInfo<Dialog>& info) { return std::string(info.param.name); });

TEST(WithoutMnemonic, DropsTheMarkerAndKeepsADoubledAmpersand)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"&Save List As...", "Save List As..."}, {"Copy IP A&ddress", "Copy IP Address"},
        {"Salt && Pepper", "Salt & Pepper"},     {"Trailing&", "Trailing&"},
        {"Plain", "Plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::WithoutMnemonic(QString::fromLatin1(c.text)).toStdString(), c.expected) << c.text;
}

// The rules on a made-up template: the nearest label on the left of a field
// wins; a field with none takes the heading of its column, unless that
// heading labels a field beside it.
TEST(AccessibleLabels, BesideThenTheColumnsHeading)
{
    const DialogTemplate tmpl{
        1, "t", 200, 200, "MS Sans Serif", 8,
        {
            {Ctl::Static, -1, "Far:", 5, 10, 20, 8},
            {Ctl::Static, -1, "&Near:", 30, 10, 20, 8},
            {Ctl::Edit, 10, "", 55, 8, 40, 12},  // 0: both on its left; the nearer
            {Ctl::Static, -1, "Column", 100, 30, 40, 8},
            {Ctl::ListBox, 11, "", 100, 40, 40, 50},  // heading above
            {Ctl::Edit, 12, "", 100, 95, 40, 12},     // same heading, the list between
            {Ctl::Edit, 13, "", 5, 120, 40, 12},      // "Far:" heads x 5 but labels nothing beside
            {Ctl::Edit, 14, "", 30, 140, 40, 12},     // "&Near:" labels field 10: not a heading
            {Ctl::Static, -1, "", 150, 150, 10, 8},
            {Ctl::Edit, 15, "", 150, 160, 40, 12},  // an empty static labels nothing
        }};
    const std::vector<QString> labels = platform::AccessibleLabels(tmpl);
    ASSERT_EQ(labels.size(), tmpl.controls.size());
    EXPECT_EQ(labels[2], "Near");
    EXPECT_EQ(labels[4], "Column");
    EXPECT_EQ(labels[5], "Column");
    EXPECT_EQ(labels[6], "Far");
    EXPECT_EQ(labels[7], "");
    EXPECT_EQ(labels[9], "");
}

// A message box is read with its text: a reader says an alert's
// description as it opens.
TEST(MessageBoxTest, CarriesItsTextForTheReader)
{
    const QString text = QStringLiteral("The search request could not be sent (error 101).");
    QString described;
    QAccessible::Role role = QAccessible::NoRole;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
            described = iface->text(QAccessible::Description);
            role = iface->role();
            box->accept();
        }
    });
    platform::MessageBox(text);
    EXPECT_EQ(described, text);
    EXPECT_TRUE(role == QAccessible::AlertMessage || role == QAccessible::Dialog) << role;
}

}  // namespace

namespace {

// A reader's toggle of a check box is the click the dialog listens to.
class CommandRecorder : public CDialog {
public:
    CommandRecorder() : CDialog(MainTemplate) {}
    std::vector<int> commands;

protected:
    void OnCommand(int id, int) override { commands.push_back(id); }
};

TEST(CheckBoxAccessible, TheReadersToggleIsAClick)
{
    CommandRecorder dlg;
    dlg.Create();
    auto* box = dlg.item<QAbstractButton>(IDC_SHOW_MAC);
    ASSERT_NE(box, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::CheckBox);
    EXPECT_TRUE(iface->state().checkable);
    EXPECT_FALSE(iface->state().checked);
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(iface->state().checked);
    EXPECT_EQ(dlg.commands, std::vector<int>{IDC_SHOW_MAC});
}

}  // namespace

namespace {

// A combo box is named by its current item on Linux: its label reaches the
// reader through the relation, as a buddy's.
TEST(FieldLabelRelation, TheComboBoxIsLabelledByItsStaticText)
{
    CDialog dlg(MainTemplate);
    dlg.Create();
    QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(dlg.GetDlgItem(IDC_SORT_BY));
    ASSERT_NE(combo, nullptr);
    QStringList labels;
    for (const auto& [iface, relation] : combo->relations(QAccessible::Label))
        labels << iface->text(QAccessible::Name);
    EXPECT_EQ(labels, QStringList{QStringLiteral("Sort By:")});
}

}  // namespace
