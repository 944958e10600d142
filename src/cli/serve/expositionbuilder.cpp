/*
 * Appends a Prometheus exposition piece by piece to one string. Starting a family writes its two
 * comment lines and keeps its name, which then begins each of its samples. A sample writes into
 * the builder's own string through a reference, so it must not outlive the builder, and one value
 * call has to end it before the next sample or family starts.
 */
#include "serve/expositionbuilder.h"

#include "devicetext.h"

#include <charconv>
#include <cmath>

namespace {

void appendNumber(std::string& out, std::uint64_t n)
{
    // The largest 64-bit number has 20 digits, so 24 bytes are enough. No terminating zero is
    // written; the length comes from the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// A label value of our own text: the three escapes the format knows (HELP
// text: the two it knows). Runs without an escape go in whole.
void appendEscaped(std::string& out, std::string_view text, bool quotes)
{
    // Start of the text not yet copied. For a"b with quotes escaped, index 1 copies a, adds \" and
    // moves run to 2; the append after the loop adds b, or nothing if the text ended in an escape.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* escape = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '"' && quotes ? "\\\"" : nullptr;
        if (!escape)
            continue;
        out.append(text, run, i - run);
        out += escape;
        run = i + 1;
    }
    out.append(text, run);
}

}  // namespace

ExpositionBuilder::ExpositionBuilder(std::size_t reserve) { m_out.reserve(reserve); }

void ExpositionBuilder::Family(std::string_view name, Type type, std::string_view help)
{
    m_family = name;
    m_out += "# HELP ";
    m_out += name;
    m_out += ' ';
    // HELP text escapes backslash and line feed, not the double quote.
    appendEscaped(m_out, help, false);
    m_out += "\n# TYPE ";
    m_out += name;
    m_out += type == Type::Counter ? " counter\n" : " gauge\n";
}

ExpositionBuilder::Sample ExpositionBuilder::Add()
{
    m_out += m_family;
    return Sample(m_out);
}

QByteArray ExpositionBuilder::Text() const { return QByteArray::fromStdString(m_out); }

// Leaves the value's opening quote written; the caller adds the value and the closing quote.
void ExpositionBuilder::Sample::OpenLabel(std::string_view name)
{
    m_out += m_labelled ? ',' : '{';
    m_labelled = true;
    m_out += name;
    m_out += "=\"";
}

ExpositionBuilder::Sample& ExpositionBuilder::Sample::Label(std::string_view name, std::string_view text)
{
    OpenLabel(name);
    appendEscaped(m_out, text, true);
    m_out += '"';
    return *this;
}

ExpositionBuilder::Sample& ExpositionBuilder::Sample::DeviceLabel(std::string_view name, std::string_view bytes)
{
    OpenLabel(name);
    appendLabelValue(m_out, bytes);
    m_out += '"';
    return *this;
}

// A sample without labels gets no braces, only the blank before its value.
void ExpositionBuilder::Sample::EndLabels()
{
    if (m_labelled)
        m_out += '}';
    m_out += ' ';
}

void ExpositionBuilder::Sample::Value(std::uint64_t value)
{
    EndLabels();
    appendNumber(m_out, value);
    m_out += '\n';
}

void ExpositionBuilder::Sample::Value(double value, int decimals)
{
    EndLabels();
    if (std::isnan(value)) {
        m_out += "NaN";
    } else if (std::isinf(value)) {
        m_out += value > 0 ? "+Inf" : "-Inf";
    } else {
        // The largest double has 309 digits before the point; with sign and point that leaves room
        // for 89 decimals, which a caller must not exceed.
        char digits[400];
        const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals).ptr;
        m_out.append(digits, static_cast<std::size_t>(end - digits));
    }
    m_out += '\n';
}

void ExpositionBuilder::Sample::Milliseconds(std::int64_t ms)
{
    EndLabels();
    // Negated as unsigned, so that even the lowest int64 has a magnitude. The sign is written
    // apart because the whole seconds may be 0: -5 gives -0.005, and -1500 gives -1.500.
    std::uint64_t magnitude = static_cast<std::uint64_t>(ms);
    if (ms < 0) {
        m_out += '-';
        magnitude = 0 - magnitude;
    }
    appendNumber(m_out, magnitude / 1000);
    const auto rest = static_cast<int>(magnitude % 1000);
    const char fraction[] = {'.', static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                             static_cast<char>('0' + rest % 10)};
    m_out.append(fraction, sizeof fraction);
    m_out += '\n';
}
