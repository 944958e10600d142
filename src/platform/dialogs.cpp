#include "dialogs.h"

#include "ipaddressctrl.h"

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

}  // namespace

CDialog::CDialog(const DialogTemplate& tmpl, QWidget* parent) : QDialog(parent), m_template(tmpl)
{
    setWindowTitle(QString::fromLatin1(tmpl.caption));
    substituteDialogFace();
    QFont f(QString::fromLatin1(tmpl.font));
    f.setPointSize(tmpl.pointSize);
    setFont(f);
    m_base = DialogBaseUnits(logicalDpiX(), logicalDpiY());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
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
    for (const ControlTemplate& ctl : m_template.controls) {
        QWidget* w = makeControl(ctl);
        m_controls.push_back(w);
        if (!w)
            continue;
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
        auto* c = new QCheckBox(text, this);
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
