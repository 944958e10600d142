#include "ipaddressctrl.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace platform {

CIPAddressCtrl::CIPAddressCtrl(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setAlignment(Qt::AlignCenter);
        edit->setMaxLength(3);
        edit->setValidator(new QIntValidator(0, 255, edit));
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this, i] { fieldEdited(i); });
        m_fields[static_cast<std::size_t>(i)] = edit;
        layout->addWidget(edit, 1);
        if (i < 3)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
    }
    setFocusProxy(m_fields[0]);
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
        out[i] = static_cast<std::uint8_t>(qBound(0, m_fields[i]->text().toInt(), 255));
    return out;
}

void CIPAddressCtrl::fieldEdited(int index)
{
    QLineEdit* edit = m_fields[static_cast<std::size_t>(index)];
    if (edit->text().toInt() > 255)
        edit->setText(QStringLiteral("255"));
    if (edit->text().size() == 3 && index < 3) {
        m_fields[static_cast<std::size_t>(index + 1)]->setFocus();
        m_fields[static_cast<std::size_t>(index + 1)]->selectAll();
    }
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
        if (key->text() == QLatin1String(".")) {
            if (i < 3 && !edit->text().isEmpty()) {
                m_fields[static_cast<std::size_t>(i + 1)]->setFocus();
                m_fields[static_cast<std::size_t>(i + 1)]->selectAll();
            }
            return true;  // the dot itself is never typed into a box
        }
        if (key->key() == Qt::Key_Backspace && edit->text().isEmpty() && i > 0) {
            m_fields[static_cast<std::size_t>(i - 1)]->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace platform
