#pragma once

#include "linksettings.h"

#include <QMainWindow>
#include <QRect>
#include <QSize>
#include <array>

class CCommDialog;
class HVRPPMMeter;
class QPixmap;
class QSerialPort;
class QTimer;
class QUdpSocket;
class myLabel;

namespace Ui {
class MainWindowForm;
}

// The meter display: six meters, the clocks, three captions and the settings button.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    static constexpr int MeterCount = 6;
    static constexpr int PlacedWidgetCount = 14;

private:
    Ui::MainWindowForm *ui;
    QSerialPort *serialPort = nullptr;
    QTimer *releaseTimer = nullptr;
    CCommDialog *commDialog = nullptr;
    QSize currentSize;
    QPixmap *backgroundPixmap = nullptr;
    QPixmap *emptyBackgroundPixmap = nullptr;
    QPixmap *scaledBackground = nullptr;
    QPixmap *scaledEmptyBackground = nullptr;
    bool layoutPending = false;
    myLabel *settingsButton = nullptr;
    myLabel *labelMeter1 = nullptr;
    myLabel *labelMeter2 = nullptr;
    myLabel *labelMeter3 = nullptr;
    std::array<QRect, PlacedWidgetCount> designGeometry;
    std::array<double, MeterCount> meterTarget;
    double releaseStep = 0.133;
    int releaseInterval = 10;
    LinkSettings linkSettings;
    QUdpSocket *udpSocket = nullptr;
};
