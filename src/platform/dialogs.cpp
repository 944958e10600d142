#include "dialogs.h"

#include "ipaddressctrl.h"

#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTimerEvent>

#include <cmath>
#include <cstdlib>

namespace platform {

QSizeF DialogBaseUnits(qreal dpiX, qreal dpiY)
{
    constexpr qreal DesignDpi = 96;
    constexpr qreal DesignWidth = 6;
    constexpr qreal DesignHeight = 13;
    return {DesignWidth * dpiX / DesignDpi, DesignHeight * dpiY / DesignDpi};
}

namespace {

// The templates name the classic dialog face, which no Linux system has and
// fontconfig answers with its default sans face, a wider one. Arial, which
// fontconfig resolves to the metric-compatible Liberation Sans, has the
// widths the templates were laid out with; Qt takes a substitute by its
// installed name only, so the face Arial resolves to is named.
void substituteDialogFace()
{
    static const bool done = [] {
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"),
                                  QFontInfo(QFont(QStringLiteral("Arial"))).family());
        return true;
    }();
    (void)done;
}

// Entries of the same row or column sit within this many dialog units.
constexpr int AlignSlack = 2;

bool isLabel(const ControlTemplate& c) { return c.kind == Ctl::Static && c.text && c.text[0] != '\0'; }

bool overlaps(int a, int aLength, int b, int bLength) { return a < b + bLength && b < a + aLength; }

// The label on the left of `ctl` in its row, or -1.
int labelBeside(const DialogTemplate& tmpl, const ControlTemplate& ctl)
{
    int best = -1;
    for (std::size_t i = 0; i < tmpl.controls.size(); ++i) {
        const ControlTemplate& s = tmpl.controls[i];
        if (!isLabel(s) || s.x + s.w > ctl.x + AlignSlack || !overlaps(s.y, s.h, ctl.y, ctl.h))
            continue;
        if (best < 0 || s.x + s.w > tmpl.controls[best].x + tmpl.controls[best].w)
            best = static_cast<int>(i);
    }
    return best;
}

// A dialog's check box. A class of its own so that screen readers get the
// interface below rather than Qt's, which toggles the box without the click
// that the dialog listens to (a box set by the program is no command).
class DialogCheckBox : public QCheckBox {
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;
};

// For screen readers: the reader's toggle is a click, as the keyboard's is.
class CheckBoxAccessible : public QAccessibleWidget {
public:
    explicit CheckBoxAccessible(QCheckBox* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && box()->accessibleName().isEmpty())
            return WithoutMnemonic(box()->text());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = box()->isChecked();
        return s;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (box()->isEnabled())
            names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (name == toggleAction() || name == pressAction()) {
            if (box()->isEnabled())
                box()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QCheckBox* box() const { return static_cast<QCheckBox*>(widget()); }
};

QAccessibleInterface* dialogControlAccessible(const QString&, QObject* object)
{
    if (auto* box = qobject_cast<DialogCheckBox*>(object))
        return new CheckBoxAccessible(box);
    return nullptr;
}

bool isField(Ctl kind)
{
    return kind == Ctl::Edit || kind == Ctl::ComboBox || kind == Ctl::ListBox || kind == Ctl::IpAddress ||
           kind == Ctl::Progress;
}

}  // namespace

QString WithoutMnemonic(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

namespace {

// The index of each control's label in the template, -1 where none.
std::vector<int> labelIndexes(const DialogTemplate& tmpl)
{
    const std::size_t n = tmpl.controls.size();
    std::vector<int> label(n, -1);
    std::vector<bool> besideLabel(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (!isField(tmpl.controls[i].kind))
            continue;
        label[i] = labelBeside(tmpl, tmpl.controls[i]);
        if (label[i] >= 0)
            besideLabel[static_cast<std::size_t>(label[i])] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const ControlTemplate& ctl = tmpl.controls[i];
        if (!isField(ctl.kind) || label[i] >= 0)
            continue;
        for (std::size_t k = 0; k < n; ++k) {
            const ControlTemplate& s = tmpl.controls[k];
            if (!isLabel(s) || besideLabel[k] || s.y + s.h > ctl.y + AlignSlack || std::abs(s.x - ctl.x) > AlignSlack)
                continue;
            if (label[i] < 0 || s.y > tmpl.controls[static_cast<std::size_t>(label[i])].y)
                label[i] = static_cast<int>(k);
        }
    }
    return label;
}

}  // namespace

std::vector<QString> AccessibleLabels(const DialogTemplate& tmpl)
{
    const std::vector<int> label = labelIndexes(tmpl);
    const std::size_t n = label.size();
    std::vector<QString> names(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (label[i] < 0)
            continue;
        QString text = WithoutMnemonic(QString::fromLatin1(tmpl.controls[static_cast<std::size_t>(label[i])].text));
        text = text.trimmed();
        if (text.endsWith(QLatin1Char(':')))
            text.chop(1);
        names[i] = text;
    }
    return names;
}

void AnnounceLine(QWidget* control, const QString& text)
{
    if (qobject_cast<QLabel*>(control))
        control->setAccessibleName(text);
    else
        control->setAccessibleDescription(text);
}

CDialog::CDialog(const DialogTemplate& tmpl, QWidget* parent) : QDialog(parent), m_template(tmpl)
{
    setWindowTitle(QString::fromLatin1(tmpl.caption));
    substituteDialogFace();
    QFont f(QString::fromLatin1(tmpl.font));
    f.setPointSize(tmpl.pointSize);
    setFont(f);
    m_base = DialogBaseUnits(logicalDpiX(), logicalDpiY());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    static const bool accessibleFactory = [] {
        QAccessible::installFactory(&dialogControlAccessible);
        return true;
    }();
    (void)accessibleFactory;
}

QRect CDialog::toPixels(int x, int y, int w, int h) const
{
    auto px = [](int du, qreal unit, int div) { return static_cast<int>(std::lround(du * unit / div)); };
    return {px(x, m_base.width(), 4), px(y, m_base.height(), 8), px(w, m_base.width(), 4), px(h, m_base.height(), 8)};
}

void CDialog::Create()
{
    if (m_created)
        return;
    m_created = true;
    build();
    OnInitDialog();
}

int CDialog::DoModal()
{
    Create();
    return exec();
}

void CDialog::EndDialog(int result)
{
    for (const auto& [ours, qt] : m_timers)
        killTimer(qt);
    m_timers.clear();
    done(result);
}

QWidget* CDialog::GetDlgItem(int id) const
{
    const auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second;
}

QWidget* CDialog::ControlAt(std::size_t index) const
{
    return index < m_controls.size() ? m_controls[index] : nullptr;
}

void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }
void CDialog::OnTimer(int) {}
bool CDialog::OnInitDialog() { return true; }
void CDialog::OnCommand(int, int) {}
QWidget* CDialog::CreateCustomControl(const ControlTemplate&) { return nullptr; }

void CDialog::SetTimer(int timerId, int milliseconds)
{
    KillTimer(timerId);
    m_timers[timerId] = startTimer(milliseconds);
}

void CDialog::KillTimer(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return;
    killTimer(it->second);
    m_timers.erase(it);
}

void CDialog::timerEvent(QTimerEvent* event)
{
    for (const auto& [ours, qt] : m_timers) {
        if (qt != event->timerId())
            continue;
        // A tick is handled from the event queue, like a window message, and
        // not inside the timer's own event: Qt delivers no timer again while
        // its event is being handled, so a message box opened by a tick would
        // stop the count-down until it closed. A tick still queued when its
        // timer is stopped is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, id = ours, qtId = qt] {
                const auto it = m_timers.find(id);
                if (it != m_timers.end() && it->second == qtId)
                    OnTimer(id);
            },
            Qt::QueuedConnection);
        return;
    }
    QDialog::timerEvent(event);
}

void CDialog::build()
{
    const QRect frame = toPixels(0, 0, m_template.w, m_template.h);
    setFixedSize(frame.size());
    const std::vector<QString> labels = AccessibleLabels(m_template);
    for (std::size_t index = 0; index < m_template.controls.size(); ++index) {
        const ControlTemplate& ctl = m_template.controls[index];
        QWidget* w = makeControl(ctl);
        m_controls.push_back(w);
        if (!w)
            continue;
        // Screen readers name a field by its label; Qt does not look for one.
        const QString name = ctl.name ? QString::fromLatin1(ctl.name) : labels[index];
        if (!name.isEmpty()) {
            if (auto* address = qobject_cast<CIPAddressCtrl*>(w))
                address->SetAccessibleLabel(name);
            else
                w->setAccessibleName(name);
        }
        w->setParent(this);
        QRect area = toPixels(ctl.x, ctl.y, ctl.w, ctl.h);
        // A drop-down list's template height includes its open list; closed,
        // it is one line high.
        if (ctl.kind == Ctl::ComboBox)
            area.setHeight(w->sizeHint().height());
        // Where a face runs wider than the classic dialog font, a label keeps
        // its whole text rather than losing its last letters.
        if ((ctl.kind == Ctl::CheckBox || (ctl.kind == Ctl::Static && !(ctl.style & (AlignRight | Centre | Wrap)))) &&
            w->sizeHint().width() > area.width())
            area.setWidth(w->sizeHint().width());
        w->setGeometry(area);
        if (ctl.style & Hidden)
            w->setHidden(true);
        if (ctl.style & Disabled)
            w->setEnabled(false);
        if (ctl.style & NoTabStop)
            w->setFocusPolicy(Qt::NoFocus);
        if (ctl.id != -1)
            m_items[ctl.id] = w;
    }
    // Readers also find a field's label by its relation to it (a combo box
    // is named by its current item on Linux): the label's buddy is the field.
    const std::vector<int> labelOf = labelIndexes(m_template);
    for (std::size_t index = 0; index < labelOf.size(); ++index) {
        if (labelOf[index] < 0 || !m_controls[index])
            continue;
        if (auto* label = qobject_cast<QLabel*>(m_controls[static_cast<std::size_t>(labelOf[index])]))
            label->setBuddy(m_controls[index]);
    }
}

QWidget* CDialog::makeControl(const ControlTemplate& ctl)
{
    const QString text = QString::fromLatin1(ctl.text ? ctl.text : "");
    const int id = ctl.id;
    switch (ctl.kind) {
    case Ctl::PushButton:
    case Ctl::DefPushButton: {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(true);
        b->setDefault(ctl.kind == Ctl::DefPushButton);
        connect(b, &QPushButton::clicked, this, [this, id] {
            if (id == IDOK)
                OnOK();
            else if (id == IDCANCEL)
                OnCancel();
            else
                OnCommand(id, BN_CLICKED);
        });
        return b;
    }
    case Ctl::CheckBox: {
        auto* c = new DialogCheckBox(text, this);
        connect(c, &QCheckBox::clicked, this, [this, id] { OnCommand(id, BN_CLICKED); });
        return c;
    }
    case Ctl::Edit: {
        auto* e = new QLineEdit(text, this);
        if (ctl.style & ReadOnly) {
            e->setReadOnly(true);
            // A read-only edit is drawn on the dialog's background, as static text is.
            QPalette palette = e->palette();
            palette.setBrush(QPalette::Base, palette.window());
            e->setPalette(palette);
        }
        if (ctl.style & Centre)
            e->setAlignment(Qt::AlignCenter);
        if (ctl.style & NoBorder)
            e->setFrame(false);
        if (ctl.style & DigitsOnly)
            e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
        return e;
    }
    case Ctl::Static: {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(ctl.style & Wrap);
        l->setAlignment((ctl.style & AlignRight ? Qt::AlignRight : ctl.style & Centre ? Qt::AlignHCenter : Qt::AlignLeft) |
                        Qt::AlignTop);
        return l;
    }
    case Ctl::ComboBox: {
        auto* c = new QComboBox(this);
        if (!text.isEmpty())
            c->addItems(text.split(QLatin1Char('\n')));
        c->setCurrentIndex(-1);
        connect(c, &QComboBox::activated, this, [this, id] { OnCommand(id, CBN_SELCHANGE); });
        return c;
    }
    case Ctl::ListBox: {
        auto* l = new QListWidget(this);
        l->setSortingEnabled(ctl.style & Sorted);
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        connect(l, &QListWidget::itemSelectionChanged, this, [this, id] { OnCommand(id, LBN_SELCHANGE); });
        return l;
    }
    case Ctl::Progress: {
        auto* p = new QProgressBar(this);
        p->setTextVisible(false);
        return p;
    }
    case Ctl::IpAddress:
        return new CIPAddressCtrl(this);
    case Ctl::Icon: {
        auto* l = new QLabel(this);
        l->setPixmap(windowIcon().pixmap(32, 32));
        return l;
    }
    case Ctl::Custom:
        return CreateCustomControl(ctl);
    }
    return nullptr;
}

}  // namespace platform

#include "dialogs.moc"
