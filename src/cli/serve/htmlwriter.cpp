#include "serve/htmlwriter.h"

#include <cstdio>

namespace {

void appendNumber(QByteArray& out, unsigned long long n)
{
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%llu", n);
    out.append(digits, length);
}

void appendDuration(QByteArray& out, const std::string& label, std::uint32_t days, std::uint8_t hours,
                    std::uint8_t minutes, std::uint8_t seconds)
{
    out += "<td><span class=\"caption\">";
    HtmlWriter::AppendText(out, label);
    char text[40];
    const int length = std::snprintf(text, sizeof text, "</span> %ud %02u:%02u:%02u</td>", days, unsigned{hours},
                                     unsigned{minutes}, unsigned{seconds});
    out.append(text, length);
}

}  // namespace

void HtmlWriter::AppendText(QByteArray& out, const std::string& text) { appendHtml(out, text); }

const char* HtmlWriter::StatusClass(std::uint8_t status)
{
    return status == 1 ? "status-warning" : status == 255 ? "status-fault" : "status-ok";
}

QStringList HtmlWriter::Headings()
{
    return {QStringLiteral("Name"),    QStringLiteral("Description"), QStringLiteral("IP address"),
            QStringLiteral("MAC address"), QStringLiteral("Adapter"), QStringLiteral("Status"),
            QStringLiteral("Durations"), QStringLiteral("Last seen")};
}

void HtmlWriter::AppendRow(QByteArray& out, const ServedDevice& row)
{
    const proto::SearchReply& r = row.device.reply;
    const std::string ip = proto::formatIpv4(r.ip);
    const std::string mac = proto::formatMac(r.mac);
    out += "<tr data-mac=\"";
    out += mac.c_str();
    out += "\" class=\"";
    out += StatusClass(r.status);
    out += "\"><td>";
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
    out += "</td><td>";
    appendNumber(out, r.status);
    out += "</td>";
    appendDuration(out, r.leftLabel, r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds);
    appendDuration(out, r.rightLabel, r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds);
    out += "<td><time datetime=\"";
    const QByteArray seen = utcTimeText(row.lastSeenMs);
    out += seen;
    out += "\">";
    out += seen;
    out += "</time></td></tr>\n";
}

QByteArray HtmlWriter::Page(const std::vector<ServedDevice>& rows)
{
    QByteArray html;
    html.reserve(1024 + static_cast<qsizetype>(rows.size()) * 512);
    html += "<!DOCTYPE html>\n"
            "<html lang=\"en\">\n"
            "<head>\n"
            "<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>tavrel: devices</title>\n";
    html += QByteArray("<link rel=\"icon\" href=\"") + IconPath + "\">\n";
    html += QByteArray("<link rel=\"stylesheet\" href=\"") + StylePath + "\">\n";
    html += QByteArray("<script src=\"") + ScriptPath + "\" defer></script>\n";
    html += "</head>\n"
            "<body>\n"
            "<h1>Devices</h1>\n"
            "<p class=\"summary\">Found: <output id=\"found\">";
    appendNumber(html, rows.size());
    html += "</output> <span id=\"live\" class=\"live\"></span></p>\n"
            "<table id=\"devices\">\n"
            "<thead><tr>";
    for (const QString& heading : Headings()) {
        html += heading == QLatin1String("Durations") ? "<th scope=\"col\" colspan=\"2\">" : "<th scope=\"col\">";
        html += heading.toUtf8() + "</th>";
    }
    html += "</tr></thead>\n"
            "<tbody>\n";
    for (const ServedDevice& row : rows)
        AppendRow(html, row);
    html += "</tbody>\n"
            "</table>\n"
            "</body>\n"
            "</html>\n";
    return html;
}
