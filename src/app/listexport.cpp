#include "listexport.h"

#include "csvwriter.h"
#include "makewriter.h"

#include <QFileDialog>
#include <QSaveFile>

namespace {

const char* const CsvFilter = "CSV (*.csv)";
const char* const JsonFilter = "JSON Lines (*.jsonl *.json)";

}  // namespace

QString RowText(const DeviceRecord& record)
{
    return CsvWriter::Fields(record.Found(), true).join(QLatin1Char('\t'));
}

QString SaveDeviceList(const CDeviceList& list, const QString& path, OutputFormat format)
{
    QSaveFile file(path);
    // Unbuffered, each record is written at once and a failure (a full disk)
    // comes back from that write with the system's reason. Buffered, Qt 6.4
    // meets it only in commit's flush, and commits the short file all the same.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    const std::unique_ptr<DeviceWriter> writer = makeWriter(format, file);
    std::vector<FoundDevice> devices;
    for (std::uint32_t i = 0; i < list.GetDeviceCount(); ++i)
        if (const DeviceRecord* record = list.At(i))
            devices.push_back(record->Found());
    // The list is written whole: each device counts every other at its address.
    countSharedAddresses(devices);
    for (std::size_t i = 0; i < devices.size() && writer->Ok(); ++i)
        writer->Add(devices[i]);
    writer->Finish();
    if (!writer->Ok()) {
        file.cancelWriting();
        return writer->Error();
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

void SetUpListFileDialog(QFileDialog& fd)
{
    fd.setWindowTitle(QStringLiteral("Save List As"));
    fd.setAcceptMode(QFileDialog::AcceptSave);
    fd.setFileMode(QFileDialog::AnyFile);
    fd.setNameFilters({QString::fromLatin1(CsvFilter), QString::fromLatin1(JsonFilter)});
    fd.selectNameFilter(QString::fromLatin1(CsvFilter));
    fd.setDefaultSuffix(QStringLiteral("csv"));
    // A name typed without a suffix gets the chosen format's.
    QObject::connect(&fd, &QFileDialog::filterSelected, &fd, [&fd](const QString& filter) {
        fd.setDefaultSuffix(ListFormatOf(filter) == OutputFormat::Json ? QStringLiteral("jsonl") : QStringLiteral("csv"));
    });
}

OutputFormat ListFormatOf(const QString& nameFilter)
{
    return nameFilter == QLatin1String(JsonFilter) ? OutputFormat::Json : OutputFormat::Csv;
}

std::optional<ListFileChoice> ChooseListFile(QWidget* parent)
{
    QFileDialog fd(parent);
    SetUpListFileDialog(fd);
    if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty())
        return std::nullopt;
    return ListFileChoice{fd.selectedFiles().constFirst(), ListFormatOf(fd.selectedNameFilter())};
}
