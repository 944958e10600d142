// The launches of the main window's three quick-launch tools, built from the
// selected device's address: the designed command line, its show mode and
// the argument vector that runs on Linux. Outside text (the image path) only
// ever reaches a program as one argument of its own.
#pragma once

#include "launcher.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

class QFileDialog;
class QWidget;

using IpBytes = std::array<std::uint8_t, 4>;

// The device's web page: xdg-open with the http URL.
platform::Launch WebBrowserLaunch(const IpBytes& ip);
// A telnet session to the device, in a terminal.
platform::Launch HyperterminalLaunch(const IpBytes& ip);
// The TFTP upload of an image as boot.img, in a terminal that stays open.
platform::Launch BootloaderLaunch(const IpBytes& ip, const QString& inputFileName);

// The beginning of a path up to and including its first ":"; empty without one.
QString DrivePart(const QString& path);

// The fixed script of the upload: $1 is the device's address, $2 the image.
extern const char* const BootloaderScript;
// The name the script runs under ($0), seen in the shell's own messages.
extern const char* const BootloaderScriptName;

// Sets up the open-file dialog of the upload: title, filters, existing file.
void SetUpImageFileDialog(QFileDialog& fd);
// Runs that dialog over parent; the chosen path, or empty when it was cancelled.
QString ChooseImageFile(QWidget* parent = nullptr);
