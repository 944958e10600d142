// An IPv4 address field: four octet boxes with dots between them.
// Typing a dot moves on to the next box (a dot right after an automatic move,
// or in an empty box, is swallowed, so "192.168.1.50" types naturally); a
// third digit moves on by itself; Backspace in an empty box moves back.
// A number above 255 becomes 255. Reads and writes four bytes, first octet
// first. The field is one tab stop: Tab and Shift+Tab leave it from any box.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class QLineEdit;

namespace platform {

class CIPAddressCtrl : public QWidget {
    Q_OBJECT  // so that a dialog can find it with item<CIPAddressCtrl>(id)

public:
    explicit CIPAddressCtrl(QWidget* parent = nullptr);

    void SetAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    void SetAddress(const std::array<std::uint8_t, 4>& octets);
    // Empty boxes read as 0.
    std::array<std::uint8_t, 4> GetAddress() const;
    QLineEdit* field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }
    // Names the control for screen readers, and each box by its part:
    // "IP Address, part 1 of 4".
    void SetAccessibleLabel(const QString& label);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void fieldEdited(int index);
    void moveTo(int index);

    std::array<QLineEdit*, 4> m_fields{};
    // The box that a third digit has just moved to, until the next key: a dot
    // typed there belongs to the octet before and must not skip this one.
    int m_autoAdvanced = -1;
};

}  // namespace platform
