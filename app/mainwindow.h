#pragma once

#include "linksettings.h"
#include "meterframe.h"

#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <array>

class CCommDialog;
class HVRPPMMeter;
class PointerHider;
class QAction;
class QLabel;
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

    static constexpr int MeterCount = MeterFrame::LevelCount;
    static constexpr int PlacedWidgetCount = 14;

    // Read-only views for diagnostics and tests.
    const std::array<double, MeterCount> &meterTargets() const { return meterTarget; }
    const LinkSettings &currentLinkSettings() const { return linkSettings; }
    int layoutCount() const { return relayouts; }

    // For a monitor of its own: F11 toggles full screen, Escape leaves it.
    void setFullScreen(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void onDataAvailable();
    void meterRelease();
    void openSettings();
    void udpReceive();
    void labelMeter1Clicked();
    void labelMeter2Clicked();
    void labelMeter3Clicked();

private:
    friend struct MainWindowTestAccess;

    std::array<HVRPPMMeter *, MeterCount> meters() const;
    std::array<QWidget *, PlacedWidgetCount> placedWidgets() const;
    std::array<QLabel *, 4> bottomBarLabels() const;
    void styleAnalogClock();
    void styleDigitalClock();
    void relayout();
    void readSettings();
    void writeSettings();
    int currentScreenIndex() const;
    void openLink();
    void openSerialPort();
    void processMeterFrame(const char *frame);
    void editCaption(myLabel *label, const QString &prompt);

    Ui::MainWindowForm *ui;
    QSerialPort *serialPort = nullptr;
    QTimer *releaseTimer = nullptr;
    CCommDialog *commDialog = nullptr;
    QSize currentSize;
    QPixmap backgroundPixmap;
    QPixmap emptyBackgroundPixmap;
    QPixmap scaledBackground;
    QPixmap scaledEmptyBackground;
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
    MeterFrameAssembler frameAssembler;
    int relayouts = 0;

    // Full screen and screen placement.
    void setUpFullScreen();
    void fitIntoScreen();
    QAction *leaveFullScreenAction = nullptr;
    PointerHider *pointerHider = nullptr;
    bool fitWhenShown = false;
};
