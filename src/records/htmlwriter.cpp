/*
 * Builds the HTML page that lists the served devices, as one block of bytes. Page writes the head
 * and the table around the rows, and Row makes one table line, so a single line can also be made
 * alone. Texts that come from a device or name an adapter go through Text before they are put into
 * markup. The addresses, numbers and times are formatted here from values and go in directly.
 */
#include "htmlwriter.h"

#include <QDateTime>

namespace {

// The label is free text from the device and needs Text; the duration is made of digits, colons, a
// space and a d.
QString durationCell(const std::string& label, std::uint32_t days, std::uint8_t hours, std::uint8_t minutes,
                     std::uint8_t seconds)
{
    return QStringLiteral("<td><span class=\"caption\">") + HtmlWriter::Text(deviceText(label)) +
           QStringLiteral("</span> ") + durationText(days, hours, minutes, seconds) + QStringLiteral("</td>");
}

// Puts its argument in unchanged: the caller must have escaped it or made it from characters that
// mean nothing in HTML.
QString cell(const QString& escaped) { return QStringLiteral("<td>") + escaped + QStringLiteral("</td>"); }

}  // namespace

QString HtmlWriter::Text(const QString& text)
{
    // Controls become visible \xNN forms first, then the five markup characters become references,
    // quotes included so that the result also fits a quoted attribute. A name <b> comes out as
    // &lt;b&gt;.
    const QString shown = printableText(text);
    QString out;
    // Only a starting size: each reference is longer than the character it replaces, and the
    // string grows as needed.
    out.reserve(shown.size());
    for (const QChar c : shown) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

const char* HtmlWriter::StatusClass(std::uint8_t status)
{
    // Just 1 and 255 stand out; the other values, 0 among them, get the ok class.
    return status == 1 ? "status-warning" : status == 255 ? "status-fault" : "status-ok";
}

QStringList HtmlWriter::Headings()
{
    // Eight headings for the nine cells of a row, since Durations spans two. The order must follow
    // that of the cells in Row.
    return {QStringLiteral("Name"),    QStringLiteral("Description"), QStringLiteral("IP address"),
            QStringLiteral("MAC address"), QStringLiteral("Adapter"), QStringLiteral("Status"),
            QStringLiteral("Durations"), QStringLiteral("Last seen")};
}

QByteArray HtmlWriter::Row(const ServedDevice& row)
{
    const proto::SearchReply& r = row.device.reply;
    const QString ip = ipText(r.ip);
    const QString mac = macText(r.mac);
    // One UTC string with milliseconds serves both as the machine-readable datetime attribute and
    // as the text shown.
    const QString seen = QDateTime::fromMSecsSinceEpoch(row.lastSeenMs, Qt::UTC).toString(Qt::ISODateWithMs);
    // The MAC in data-mac marks which device the line belongs to, and the class carries its
    // status.
    QString html = QStringLiteral("<tr data-mac=\"") + mac + QStringLiteral("\" class=\"") +
                   QLatin1String(StatusClass(r.status)) + QStringLiteral("\">");
    html += cell(Text(deviceText(r.name)));
    html += cell(Text(deviceText(r.description)));
    html += cell(QStringLiteral("<a href=\"http://") + ip + QStringLiteral("/\" rel=\"noopener noreferrer\">") + ip +
                 QStringLiteral("</a>"));
    html += cell(mac);
    html += cell(Text(deviceText(row.device.interface)));
    html += cell(QString::number(r.status));
    // These two cells stand under the one Durations heading, left before right.
    html += durationCell(r.leftLabel, r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds);
    html += durationCell(r.rightLabel, r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds);
    html += cell(QStringLiteral("<time datetime=\"") + seen + QStringLiteral("\">") + seen + QStringLiteral("</time>"));
    html += QStringLiteral("</tr>\n");
    return html.toUtf8();
}

QByteArray HtmlWriter::Page(const std::vector<ServedDevice>& rows)
{
    QByteArray html;
    // An estimate to save reallocations, not a limit: 100 rows reserve 1024 + 51200 = 52224 bytes,
    // and longer texts make the array grow.
    html.reserve(1024 + static_cast<qsizetype>(rows.size()) * 512);
    html += "<!DOCTYPE html>\n"
            "<html lang=\"en\">\n"
            "<head>\n"
            "<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>tavrel: devices</title>\n";
    // Starting from a QByteArray makes each + join texts; a bare literal can't be joined to
    // another C string that way.
    html += QByteArray("<link rel=\"icon\" href=\"") + IconPath + "\">\n";
    html += QByteArray("<link rel=\"stylesheet\" href=\"") + StylePath + "\">\n";
    // With defer the script runs after the document has been parsed, so the table and its rows are
    // there when it starts.
    html += QByteArray("<script src=\"") + ScriptPath + "\" defer></script>\n";
    html += "</head>\n"
            "<body>\n"
            "<h1>Devices</h1>\n"
            "<p class=\"summary\">Found: <output id=\"found\">";
    html += QByteArray::number(static_cast<qulonglong>(rows.size()));
    html += "</output> <span id=\"live\" class=\"live\"></span></p>\n"
            "<table id=\"devices\">\n"
            "<thead><tr>";
    for (const QString& heading : Headings()) {
        // Found by its text, so renaming the heading in Headings without changing it here would
        // lose the double width and shift the last heading off its column.
        html += heading == QLatin1String("Durations") ? "<th scope=\"col\" colspan=\"2\">" : "<th scope=\"col\">";
        html += heading.toUtf8() + "</th>";
    }
    html += "</tr></thead>\n"
            "<tbody>\n";
    // An empty list leaves the table body empty, with the headings in place and a count of 0
    // above.
    for (const ServedDevice& row : rows)
        html += Row(row);
    html += "</tbody>\n"
            "</table>\n"
            "</body>\n"
            "</html>\n";
    return html;
}
