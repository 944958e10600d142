// Dialogs built from template tables: controls addressed by numeric id,
// positions and sizes in dialog units, converted with the dialog base units
// w x h (x px = du * w / 4, y px = du * h / 8): those of the templates'
// 8-point dialog font, 6 x 13 at 96 DPI, scaled with the screen's DPI.
#pragma once

#include <QDialog>
#include <QSizeF>

#include <map>
#include <vector>

namespace platform {

enum class Ctl {
    PushButton,
    DefPushButton,
    CheckBox,
    Edit,
    Static,
    ComboBox,  // drop-down list; items are the text split at '\n'
    ListBox,
    Progress,
    IpAddress,
    Icon,      // text names the icon resource
    Custom,    // className says which; the dialog supplies the widget
};

enum Style : unsigned {
    Hidden = 1u << 0,
    ReadOnly = 1u << 1,
    Centre = 1u << 2,
    AlignRight = 1u << 3,
    Disabled = 1u << 4,
    Sorted = 1u << 5,
    NoBorder = 1u << 6,
    DigitsOnly = 1u << 7,
    NoTabStop = 1u << 8,
    Wrap = 1u << 9,  // static text broken into lines within its rectangle
};

struct ControlTemplate {
    Ctl kind;
    int id;  // -1 for controls nothing addresses
    const char* text;
    int x, y, w, h;  // dialog units
    unsigned style = 0;
    const char* className = nullptr;
    // What screen readers call a field that no static text labels in the
    // template; a labelled field takes its label's text (AccessibleLabels).
    const char* name = nullptr;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int w, h;
    const char* font;
    int pointSize;
    std::vector<ControlTemplate> controls;
};

// Button command notifications passed to OnCommand.
enum Notify { BN_CLICKED = 0, CBN_SELCHANGE = 1, LBN_SELCHANGE = 2 };
enum DialogResult { IDOK = 1, IDCANCEL = 2 };

class CDialog : public QDialog {
public:
    explicit CDialog(const DialogTemplate& tmpl, QWidget* parent = nullptr);

    // Builds the controls and runs OnInitDialog; the window is not shown.
    // Tests drive a dialog this way; DoModal calls it first.
    void Create();
    int DoModal();
    void EndDialog(int result);

    QWidget* GetDlgItem(int id) const;
    // The control built from the template's entry at index, also one that
    // no id names; null for an entry that made no control.
    QWidget* ControlAt(std::size_t index) const;
    template <class T>
    T* item(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }

    // Dialog-unit conversion at this dialog's screen DPI.
    QSizeF baseUnits() const { return m_base; }
    QRect toPixels(int x, int y, int w, int h) const;

    // Default handling of the two standard buttons.
    virtual void OnOK();
    virtual void OnCancel();
    // Timer ticks, by id.
    virtual void OnTimer(int timerId);
    // Starts/stops a periodic timer with a fixed id, like a window timer.
    void SetTimer(int timerId, int milliseconds);
    void KillTimer(int timerId);
    bool TimerRunning(int timerId) const { return m_timers.count(timerId) != 0; }

protected:
    virtual bool OnInitDialog();
    virtual void OnCommand(int id, int notifyCode);
    virtual QWidget* CreateCustomControl(const ControlTemplate& ctl);

    // Esc, the close box and button 2 all arrive as Cancel.
    void reject() override { OnCancel(); }
    void accept() override { OnOK(); }
    void timerEvent(QTimerEvent* event) override;

    const DialogTemplate& m_template;

private:
    void build();
    QWidget* makeControl(const ControlTemplate& ctl);

    bool m_created = false;
    QSizeF m_base;
    std::map<int, QWidget*> m_items;
    std::vector<QWidget*> m_controls;  // in template order
    std::map<int, int> m_timers;  // our id -> QObject timer id
};

// The label of each control of a template that has one, by index: the
// static text beside it on its left (its vertical extent overlapping the
// control's, the nearest), else the static text heading its column (above
// it, the same left edge, the nearest, and not the label of a control beside
// it). Without its colon and mnemonic marker: "IP Address:" names the
// control "IP Address". Empty where no static text labels the control.
std::vector<QString> AccessibleLabels(const DialogTemplate& tmpl);

// A button's or check box's text as a reader says it: without the mnemonic
// marker ("&&" is a plain "&").
QString WithoutMnemonic(const QString& text);

// A line that changes while a dialog runs (a count-down, a progress line).
// The line shows each change at once; screen readers are told only when the
// dialog calls this, so that they do not speak at every tick: a label's name
// becomes the text (a label's own change then tells them nothing), another
// control's description does.
void AnnounceLine(QWidget* control, const QString& text);

// The base units at a logical DPI: the 8-point dialog font's 6 x 13 pixels
// at 96 DPI, in proportion elsewhere. Fractions are kept, so that a window
// measures the same in pixels per inch at every DPI.
QSizeF DialogBaseUnits(qreal dpiX, qreal dpiY);

}  // namespace platform
