#include "ipaddressctrl.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <utility>

namespace platform {

namespace {

constexpr int MaxOctet = 255;

}  // namespace

CIPAddressCtrl::CIPAddressCtrl(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Digits only, no signs; a number above 255 is clamped as it is typed.
    const QRegularExpression digits(QStringLiteral("[0-9]{0,3}"));
    for (int i = 0; i < 4; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setAlignment(Qt::AlignCenter);
        edit->setMaxLength(3);
        edit->setValidator(new QRegularExpressionValidator(digits, edit));
        edit->installEventFilter(this);
        // Only the first box is in the dialog's tab order; the others are
        // reached by typing, by the dot and by the mouse.
        if (i > 0)
            edit->setFocusPolicy(Qt::ClickFocus);
        connect(edit, &QLineEdit::textEdited, this, [this, i] { fieldEdited(i); });
        m_fields[static_cast<std::size_t>(i)] = edit;
        layout->addWidget(edit, 1);
        if (i < 3)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
    }
    setFocusProxy(m_fields[0]);
}

void CIPAddressCtrl::SetAccessibleLabel(const QString& label)
{
    setAccessibleName(label);
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        m_fields[i]->setAccessibleName(QStringLiteral("%1, part %2 of %3").arg(label).arg(i + 1).arg(m_fields.size()));
}

void CIPAddressCtrl::SetAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    SetAddress(std::array<std::uint8_t, 4>{a, b, c, d});
}

void CIPAddressCtrl::SetAddress(const std::array<std::uint8_t, 4>& octets)
{
    for (std::size_t i = 0; i < 4; ++i)
        m_fields[i]->setText(QString::number(octets[i]));
}

std::array<std::uint8_t, 4> CIPAddressCtrl::GetAddress() const
{
    std::array<std::uint8_t, 4> out{};
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(qBound(0, m_fields[i]->text().toInt(), MaxOctet));
    return out;
}

void CIPAddressCtrl::moveTo(int index)
{
    QLineEdit* next = m_fields[static_cast<std::size_t>(index)];
    next->setFocus(Qt::TabFocusReason);
    next->selectAll();
}

void CIPAddressCtrl::fieldEdited(int index)
{
    QLineEdit* edit = m_fields[static_cast<std::size_t>(index)];
    if (edit->text().toInt() > MaxOctet)
        edit->setText(QString::number(MaxOctet));
    if (edit->text().size() == 3 && index < 3) {
        moveTo(index + 1);
        m_autoAdvanced = index + 1;
    }
}

bool CIPAddressCtrl::focusNextPrevChild(bool next)
{
    // Tab in any box moves on from the last one, Shift+Tab back from the
    // first one, so that both leave the whole field.
    QLineEdit* edge = m_fields[next ? 3 : 0];
    if (focusWidget() != edge)
        edge->setFocus(Qt::OtherFocusReason);
    return QWidget::focusNextPrevChild(next);
}

bool CIPAddressCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    for (int i = 0; i < 4; ++i) {
        QLineEdit* edit = m_fields[static_cast<std::size_t>(i)];
        if (watched != edit)
            continue;
        const bool justArrived = std::exchange(m_autoAdvanced, -1) == i;
        if (key->text() == QLatin1String(".")) {
            if (i < 3 && !edit->text().isEmpty() && !justArrived)
                moveTo(i + 1);
            return true;  // the dot itself is never typed into a box
        }
        if (key->key() == Qt::Key_Backspace && edit->text().isEmpty() && i > 0) {
            // Back to the end of the octet before, to go on erasing there.
            QLineEdit* previous = m_fields[static_cast<std::size_t>(i - 1)];
            previous->setFocus(Qt::OtherFocusReason);
            previous->end(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace platform
