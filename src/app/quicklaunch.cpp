/*
 * Builds the launch values for a device's web page, telnet session and firmware upload, and asks
 * for the image file to send. Each launch pairs a Windows-style command line with a show mode and
 * a Linux argument list, both made from the same address bytes. Nothing is started here.
 */
#include "quicklaunch.h"

#include "protocol.h"

#include <QFileDialog>

// The quotes around $1 and $2 keep a path with spaces as one word. The final read holds the
// terminal open until Enter is pressed.
const char* const BootloaderScript =
    "printf '%s\\n' 'Starting TFTP Bootloader...'"
    " 'Please wait 10 - 15 seconds for firmware update to complete...'\n"
    "tftp -m binary \"$1\" -c put \"$2\" boot.img\n"
    "printf 'Press Enter to close.'\n"
    "read _\n";

const char* const BootloaderScriptName = "tavrel-bootloader";

namespace {

QString DottedIp(const IpBytes& ip) { return QString::fromStdString(proto::formatIpv4(ip)); }

}  // namespace

platform::Launch WebBrowserLaunch(const IpBytes& ip)
{
    const QString cmd_line = QString::asprintf("explorer http://%d.%d.%d.%d/", ip[0], ip[1], ip[2], ip[3]);
    return {cmd_line, platform::SW_HIDE,
            {QStringLiteral("xdg-open"), QStringLiteral("http://%1/").arg(DottedIp(ip))}};
}

platform::Launch HyperterminalLaunch(const IpBytes& ip)
{
    const QString cmd_line = QString::asprintf("explorer telnet://%i.%i.%i.%i", ip[0], ip[1], ip[2], ip[3]);
    return {cmd_line, platform::SW_SHOW, {QStringLiteral("telnet"), DottedIp(ip)}};
}

QString DrivePart(const QString& path)
{
    const qsizetype colon = path.indexOf(u':');
    // "C:\fw\a.img" gives "C:", and "/home/a.img" gives an empty string.
    return colon < 0 ? QString() : path.left(colon + 1);
}

platform::Launch BootloaderLaunch(const IpBytes& ip, const QString& inputFileName)
{
    // Both byte arrays are named because asprintf reads through their constData() pointers, which
    // must stay valid during the call.
    const QByteArray drive = DrivePart(inputFileName).toUtf8();
    const QByteArray file = inputFileName.toUtf8();
    const QString cmd_line = QString::asprintf(
        "CMD /K ECHO Starting TFTP Bootloader... && ECHO Please wait 10 - 15 seconds for firmware update to "
        "complete... && %s && tftp -i %d.%d.%d.%d PUT \"%s\" boot.img",
        drive.constData(), ip[0], ip[1], ip[2], ip[3], file.constData());
    // Linux has no drive to change to: the path goes to tftp whole.
    return {cmd_line, platform::SW_SHOW,
            {QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(BootloaderScript),
             QString::fromLatin1(BootloaderScriptName), DottedIp(ip), inputFileName}};
}

void SetUpImageFileDialog(QFileDialog& fd)
{
    fd.setWindowTitle(QStringLiteral("Browse for Input IMG File..."));
    fd.setAcceptMode(QFileDialog::AcceptOpen);
    fd.setFileMode(QFileDialog::ExistingFile);
    // "*.*" would hide every file without a dot here; "*" is what "all files" means on Linux.
    const QStringList filters{QStringLiteral("IMG Files (*.img)"), QStringLiteral("All Files (*)")};
    fd.setNameFilters(filters);
    fd.selectNameFilter(filters.front());
}

QString ChooseImageFile(QWidget* parent)
{
    QFileDialog fd(parent);
    SetUpImageFileDialog(fd);
    if (fd.exec() != QDialog::Accepted)
        return {};
    // value(0) gives an empty string if the list of files is empty, where indexing would be
    // invalid.
    return fd.selectedFiles().value(0);
}
