// An IPv4 address field: four octet boxes (0-255) with dots between them.
// Typing a dot, or a third digit, moves on to the next box; Backspace in an
// empty box moves back. Reads and writes four bytes, first octet first.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class QLineEdit;

namespace platform {

class CIPAddressCtrl : public QWidget {
public:
    explicit CIPAddressCtrl(QWidget* parent = nullptr);

    void SetAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    void SetAddress(const std::array<std::uint8_t, 4>& octets);
    // Empty boxes read as 0.
    std::array<std::uint8_t, 4> GetAddress() const;
    QLineEdit* field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fieldEdited(int index);
    std::array<QLineEdit*, 4> m_fields{};
};

}  // namespace platform
