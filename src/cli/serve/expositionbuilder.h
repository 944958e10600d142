// The Prometheus text exposition (format 0.0.4), family by family: each
// family's # HELP and # TYPE lines before its samples, a sample's labels
// with their values escaped as the format requires (a device's text read as
// Latin-1 and written as UTF-8, so that any bytes give a valid value), and
// the numbers in the forms the format reads. It knows the format, not what
// is exposed: that is MetricsWriter's list of families.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <string_view>

class ExpositionBuilder {
public:
    enum class Type { Gauge, Counter };

    // One sample line: its labels, then its value, which ends the line.
    class Sample {
    public:
        // A label whose value is UTF-8 text of ours (an address, a version).
        Sample& Label(std::string_view name, std::string_view text);
        // A label whose value is a device's text: its bytes, each a Latin-1 character.
        Sample& DeviceLabel(std::string_view name, std::string_view bytes);
        void Value(std::uint64_t value);
        // A value with `decimals` digits after the point; NaN and the
        // infinities as the format spells them.
        void Value(double value, int decimals);
        // Milliseconds as seconds with three decimals, exactly.
        void Milliseconds(std::int64_t ms);

    private:
        friend class ExpositionBuilder;
        explicit Sample(std::string& out) : m_out(out) {}
        void OpenLabel(std::string_view name);
        void EndLabels();

        std::string& m_out;
        bool m_labelled = false;
    };

    // Room for the bytes expected, so that a large site's scrape does not
    // grow the text step by step.
    explicit ExpositionBuilder(std::size_t reserve = 4096);

    // Starts a family: its HELP and TYPE lines. The samples that follow are
    // its own.
    void Family(std::string_view name, Type type, std::string_view help);
    // A sample of the family last started, named after it.
    Sample Add();

    // The exposition so far.
    QByteArray Text() const;

private:
    // A std::string: appending a byte there is a store, where QByteArray's
    // append checks for sharing each time (a scrape of 4,096 devices
    // appends about two million bytes).
    std::string m_out;
    std::string m_family;
};
