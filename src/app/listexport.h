// The main window's rows as tavrel-cli's records, for the clipboard and for
// a saved list: the same fields, the same writers, so a saved file is the
// same bytes tavrel-cli writes for the same devices.
#pragma once

#include "devicelist.h"
#include "devicewriter.h"
#include "founddevice.h"

#include <QString>

#include <optional>

class QFileDialog;
class QWidget;

// A row for the clipboard: tavrel-cli's csv fields in their order, separated
// by tabs, on one line; a device text's control characters shown as the
// table shows them (\xNN), so neither a tab nor a line break of a name can
// split the line.
QString RowText(const DeviceRecord& record);

// Writes the list's devices, in its order, as csv or JSON Lines to `path`
// through a temporary file in the same folder that replaces it only once all
// is written: a failure leaves what was there. Empty when saved; else the
// system's reason.
QString SaveDeviceList(const CDeviceList& list, const QString& path, OutputFormat format);

struct ListFileChoice {
    QString path;
    OutputFormat format = OutputFormat::Csv;
};

// Sets up the save-file dialog of Save List As: title, the two formats, the
// suffix a bare name gets.
void SetUpListFileDialog(QFileDialog& fd);
// The format a filter of that dialog names.
OutputFormat ListFormatOf(const QString& nameFilter);
// Runs that dialog; nothing when it was cancelled.
std::optional<ListFileChoice> ChooseListFile(QWidget* parent);
