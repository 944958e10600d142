// The device list control: paints the store's records as gradient rows,
// scrolls by whole rows and selects by click.
#pragma once

#include "devicelist.h"

#include <QWidget>

class CNetDisplay : public QWidget, public CDeviceList {
public:
    static constexpr int RowHeight = 65;
    static constexpr int ControlId = 1001;
    static constexpr const char* WindowClassName = "MFCNetDisplayCtl";

    explicit CNetDisplay(QWidget* parent = nullptr);

protected:
    void FitScrollBar() override;
    void RepaintAll() override;
    void paintEvent(QPaintEvent* event) override;
};
