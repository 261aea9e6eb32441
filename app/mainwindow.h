#pragma once

#include "linkhealth.h"
#include "linksettings.h"
#include "meterlink.h"

#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <array>
#include <optional>

class CCommDialog;
class ClockSyncIndicator;
class HVRPPMMeter;
class LinkLamp;
class SettingsStore;
class PointerHider;
class QAction;
class QLabel;
class QTimer;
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
    static constexpr int PlacedWidgetCount = 16;

    // Read-only views for diagnostics and tests.
    const std::array<double, MeterCount> &meterTargets() const { return meterTarget; }
    const LinkSettings &currentLinkSettings() const { return linkSettings; }
    const MeterLink *meterLink() const { return link; }
    int layoutCount() const { return relayouts; }

    // For a monitor of its own: F11 toggles full screen, Escape leaves it.
    void setFullScreen(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void meterRelease();
    void openSettings();
    void applyFrameLevels(const MeterLink::Levels &levels);
    void showLinkHealth(const LinkHealth &health);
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
    void readMulticastSettings(const SettingsStore &settings);
    void writeMulticastSettings(SettingsStore &settings) const;
    int currentScreenIndex() const;
    void openLink();
    // Sets a meter to its next level, if any; true when the level moved.
    bool moveMeter(HVRPPMMeter *meter, std::optional<double> next);
    void editCaption(myLabel *label, const QString &prompt);

    Ui::MainWindowForm *ui;
    MeterLink *link = nullptr;
    LinkLamp *linkLamp = nullptr;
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
    ClockSyncIndicator *clockSyncIndicator = nullptr;
    std::array<QRect, PlacedWidgetCount> designGeometry;
    std::array<double, MeterCount> meterTarget;
    double releaseStep = 0.133;
    int releaseInterval = 10;
    LinkSettings linkSettings;
    int relayouts = 0;

    // Full screen and screen placement.
    void setUpFullScreen();
    void fitIntoScreen();
    QAction *leaveFullScreenAction = nullptr;
    PointerHider *pointerHider = nullptr;
    bool fitWhenShown = false;
};
