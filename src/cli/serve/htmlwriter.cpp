/*
 * Renders a list of devices as a complete HTML page, appended in order to one byte array. The page
 * counts the devices first, then writes the head, the header bar, a live table without rows and a
 * second table with a row for each device. Both tables take their headings from one column list,
 * while the row code writes its cells by hand in that same order, so a column added or moved has
 * to change in both places. Nothing is kept between calls.
 */
#include "serve/htmlwriter.h"

#include <array>
#include <cstdio>

namespace {

// The key ends up in a class name and an attribute and the heading in an element, all written
// without escaping, so these texts must stay free of markup characters.
constexpr std::array<HtmlWriter::Column, 10> columns{{
    {"name", "Name"},
    {"description", "Description"},
    {"ip", "IP address"},
    {"mac", "MAC address"},
    {"interface", "Adapter"},
    {"status", "Status"},
    {"left", "Left duration"},
    {"right", "Right duration"},
    {"state", "State"},
    {"seen", "Last seen"},
}};

void appendNumber(QByteArray& out, unsigned long long n)
{
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%llu", n);
    out.append(digits, length);
}

// Writes a whole table cell: the device's own label as an escaped caption, then the time, so that
// 3 days, 4 hours, 5 minutes and 6 seconds read 3d 04:05:06.
void appendDuration(QByteArray& out, const std::string& label, std::uint32_t days, std::uint8_t hours,
                    std::uint8_t minutes, std::uint8_t seconds)
{
    out += "<td><span class=\"caption\">";
    HtmlWriter::AppendText(out, label);
    // The longest case fits: ten digits of days and three each for hours, minutes and seconds (a
    // byte may hold 255) make 36 characters and the terminating zero. A longer format needs a
    // larger buffer, since the returned length is appended as it is.
    char text[40];
    const int length = std::snprintf(text, sizeof text, "</span> %ud %02u:%02u:%02u</td>", days, unsigned{hours},
                                     unsigned{minutes}, unsigned{seconds});
    out.append(text, length);
}

// A time in a <time> element: as the events write it for programs, to the
// second with blanks for people (so that a narrow column can wrap it).
void appendTime(QByteArray& out, qint64 ms)
{
    const QByteArray text = utcTimeText(ms);
    out += "<time datetime=\"";
    out += text;
    out += "\">";
    // The first 19 characters of a text such as 2024-05-06T07:08:09 are its date and time; what
    // follows is cut off. The replacement works on the copy that left() returns.
    out += text.left(19).replace('T', ' ');
    out += " UTC</time>";
}

// The headings, each with its key and the class that sets its width.
void appendHeadings(QByteArray& out)
{
    out += "<thead><tr>";
    for (const HtmlWriter::Column& c : columns) {
        out += "<th scope=\"col\" class=\"c-";
        out += c.key;
        out += "\" data-key=\"";
        out += c.key;
        out += "\">";
        out += c.heading;
        out += "</th>";
    }
    out += "</tr></thead>\n";
}

}  // namespace

std::span<const HtmlWriter::Column> HtmlWriter::Columns() { return columns; }

void HtmlWriter::AppendText(QByteArray& out, const std::string& text) { appendHtml(out, text); }

const char* HtmlWriter::Band(std::uint8_t status) { return status == 1 ? "yellow" : status == 255 ? "red" : "green"; }

// Writes ten cells in the order of the columns: eight that depend on whether the device was ever
// heard, then its state and when it was last seen.
void HtmlWriter::AppendRow(QByteArray& out, const ServedDevice& row)
{
    const proto::SearchReply& r = row.device.reply;
    const std::string mac = proto::formatMac(r.mac);
    out += "<tr data-mac=\"";
    out += mac.c_str();
    out += "\" class=\"band-";
    // An expected device that never answered has its MAC and nothing else:
    // no address, no status to colour.
    out += row.heard ? Band(r.status) : "none";
    // Status 0 and status 2 are both green; this class tells them apart. The classes add up: a
    // heard device with status 2 that is down and expected gets band-green nonzero down expected.
    if (row.heard && r.status != 0)
        out += " nonzero";
    if (!row.up)
        out += " down";
    if (row.expected)
        out += " expected";
    out += "\">";
    if (row.heard) {
        const std::string ip = proto::formatIpv4(r.ip);
        out += "<td>";
        AppendText(out, r.name);
        out += "</td><td>";
        AppendText(out, r.description);
        out += "</td><td><a href=\"http://";
        out += ip.c_str();
        out += "/\" rel=\"noopener noreferrer\">";
        out += ip.c_str();
        out += "</a></td><td>";
        out += mac.c_str();
        out += "</td><td>";
        AppendText(out, row.device.interface);
        out += "</td><td><span class=\"badge\">";
        appendNumber(out, r.status);
        out += "</span></td>";
        appendDuration(out, r.leftLabel, r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds);
        appendDuration(out, r.rightLabel, r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds);
    } else {
        // Three empty cells, the MAC and four empty cells: eight, as in the branch above, so that
        // the last two cells stay under their headings.
        out += "<td></td><td></td><td></td><td>";
        out += mac.c_str();
        out += "</td><td></td><td></td><td></td><td></td>";
    }
    // Being up wins over any down time still in the row. A down time of 0 means that none is
    // known, so the cell then gives only a word instead of a date in 1970.
    if (row.up) {
        out += "<td>up</td>";
    } else if (row.downSinceMs != 0) {
        out += "<td>down since ";
        appendTime(out, row.downSinceMs);
        out += "</td>";
    } else {
        out += row.heard ? "<td>down</td>" : "<td>expected</td>";
    }
    out += "<td>";
    // The last seen time is read only for a device that has been heard.
    if (row.heard)
        appendTime(out, row.lastSeenMs);
    else
        out += "never";
    out += "</td></tr>\n";
}

QByteArray HtmlWriter::Page(const std::vector<ServedDevice>& rows, std::chrono::milliseconds keepAlive)
{
    // Whatever is not up is shown as down in the header, even where the row's own state says
    // expected: 10 rows with 7 up give 3 down, and the two counts add up to the total.
    std::size_t up = 0;
    for (const ServedDevice& row : rows)
        up += row.up ? 1 : 0;
    QByteArray html;
    // An estimate, not a limit: 100 rows reserve 55,296 bytes, and longer texts just make the
    // array grow.
    html.reserve(4096 + static_cast<qsizetype>(rows.size()) * 512);
    html += "<!DOCTYPE html>\n"
            "<html lang=\"en\">\n"
            "<head>\n"
            "<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>tavrel: devices</title>\n";
    // The QByteArray comes first because two plain C strings cannot be joined with +.
    html += QByteArray("<link rel=\"icon\" href=\"") + IconPath + "\">\n";
    html += QByteArray("<link rel=\"stylesheet\" href=\"") + StylePath + "\">\n";
    html += QByteArray("<script src=\"") + ScriptPath + "\" defer></script>\n";
    html += "</head>\n"
            "<body data-keep-alive-ms=\"";
    // The cast would turn a negative interval into a huge number, so keepAlive must not be
    // negative.
    appendNumber(html, static_cast<unsigned long long>(keepAlive.count()));
    html += "\">\n"
            "<header class=\"bar\">\n"
            "<h1 id=\"title\">Devices</h1>\n"
            "<p class=\"counts\"><span id=\"found\">";
    appendNumber(html, rows.size());
    html += "</span> devices: <span id=\"up\">";
    appendNumber(html, up);
    html += "</span> up, <span id=\"down\">";
    appendNumber(html, rows.size() - up);
    // The filter and the scroller start out hidden, so a browser that runs no script does not show
    // controls that would do nothing.
    html += "</span> down</p>\n"
            "<p id=\"live\" class=\"live\" role=\"status\"></p>\n"
            "<p id=\"filter-bar\" class=\"filter\" hidden><label for=\"filter\">Filter</label> "
            "<input id=\"filter\" type=\"search\" autocomplete=\"off\" spellcheck=\"false\" "
            "placeholder=\"name, description, address or MAC\" aria-describedby=\"shown\"> "
            "<output id=\"shown\" role=\"status\"></output></p>\n"
            "<p class=\"legend\">Status as the window colours it: <span class=\"band-yellow\"><span class=\"badge\">1"
            "</span></span> <span class=\"band-red\"><span class=\"badge\">255</span></span> <span class=\"band-green\">"
            "<span class=\"badge\">0</span></span> and any other <span class=\"band-green nonzero\"><span "
            "class=\"badge\">2</span></span></p>\n"
            "<nav aria-label=\"Data for programs\"><a href=\"/metrics\">/metrics</a> <a href=\"/devices\">/devices</a> "
            "<a href=\"/sd\">/sd</a></nav>\n"
            "</header>\n"
            "<main>\n"
            "<div id=\"scroller\" class=\"scroller\" tabindex=\"0\" role=\"region\" aria-labelledby=\"title\" hidden>\n"
            "<table id=\"devices\" class=\"devices\" aria-labelledby=\"title\">\n";
    appendHeadings(html);
    // This table carries the id; the one inside noscript has classes only, so that no id occurs
    // twice in the document.
    html += "<tbody></tbody>\n"
            "</table>\n"
            "<p id=\"empty\" class=\"empty\" hidden></p>\n"
            "</div>\n"
            "<noscript>\n"
            "<table class=\"devices plain\">\n";
    // The same headings again, so that both tables have the same columns.
    appendHeadings(html);
    html += "<tbody>\n";
    for (const ServedDevice& row : rows)
        AppendRow(html, row);
    html += "</tbody>\n"
            "</table>\n"
            "</noscript>\n"
            "</main>\n"
            "</body>\n"
            "</html>\n";
    return html;
}
