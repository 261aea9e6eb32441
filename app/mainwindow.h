#pragma once

#include "linkhealth.h"
#include "linksettings.h"
#include "listenaddress.h"
#include "meterlink.h"
#include "meterrelease.h"
#include "monotonicclock.h"

#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class AlarmDisplay;
class CAlarmsDialog;
class CCommDialog;
class Guard;
struct GuardSettings;
class QMenu;
class ClockSyncIndicator;
class HVRPPMMeter;
class LinkLamp;
class SettingsStore;
class PointerHider;
class StatusService;
class QAction;
class QLabel;
class QSettings;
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
    // The guard's alarms keep to the clock given; a test gives one it moves.
    explicit MainWindow(QWidget *parent = nullptr, const MonotonicClock &clock = MonotonicClock::system());
    ~MainWindow() override;

    static constexpr int MeterCount = MeterFrame::LevelCount;
    static constexpr int PlacedWidgetCount = 16;

    // Read-only views for diagnostics and tests.
    const std::array<double, MeterCount> &meterTargets() const { return meterTarget; }
    const LinkSettings &currentLinkSettings() const { return linkSettings; }
    const MeterLink *meterLink() const { return link; }
    int layoutCount() const { return relayouts; }
    // Null while the status service is off.
    const StatusService *statusService() const { return httpService; }
    // Serves the status service at address from now on, whatever the settings say
    // (--http); the settings keep their own choice.
    void serveStatusAt(const ListenAddress &address);

    // For a monitor of its own: F11 toggles full screen, Escape leaves it.
    void setFullScreen(bool on);
    // Puts the window on a screen, named by its index or its name, for this run; an
    // unknown screen gives one warning and leaves the window where it is.
    bool moveToScreen(const QString &choice);

    // The on-air guard, which the window feeds; for the status service and tests.
    Guard *alarmGuard() const { return guard; }
    // One line for the "About Levmark" box, under the event log's place: where the
    // status service listens, or why it could not. An empty line removes it.
    void setAboutNote(const QString &note);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private slots:
    void meterRelease();
    void wakeFall();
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
    // Every write of the store goes through here: it is checked, and a failure shows
    // at the link lamp until a write succeeds. True when the values reached the disk.
    bool saveSettings(const std::function<void(QSettings &)> &write);
    void readMulticastSettings(const SettingsStore &settings);
    void writeMulticastSettings(QSettings &settings) const;
    int currentScreenIndex() const;
    void openLink();
    // Moves every meter by a number of regular steps; true while any still moves.
    bool fallSteps(qint64 steps);
    void showLevel(HVRPPMMeter *meter, double level);
    void editCaption(myLabel *label, const QString &prompt);

    Ui::MainWindowForm *ui;
    MeterLink *link = nullptr;
    LinkLamp *linkLamp = nullptr;
    QTimer *releaseTimer = nullptr;
    CCommDialog *commDialog = nullptr;
    QSize currentSize; // the size of the last layout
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
    // The fall keeps to this clock, not to the rate the wake-ups come at.
    const MonotonicClock *fallClock = &MonotonicClock::system();
    FallSchedule fallSchedule{releaseInterval};
    LinkSettings linkSettings;
    int relayouts = 0;

    // Full screen and screen placement.
    static constexpr int PlacementSaveDelayMs = 1000;
    static constexpr int MaxNormalPlaceChecks = 3;
    static constexpr int NormalPlaceWatchMs = 1000;
    void setUpFullScreen();
    void enterFullScreen();
    void coverScreen();
    void leaveCoveringState();
    void returnToNormalPlace();
    // Changes the window's normal place, also while it is maximized or full screen;
    // only for a hidden window, which shows nothing of the change.
    void changeNormalPlace(const std::function<void()> &change);
    void fitIntoScreen();
    void fitInto(const QRect &available);
    QMargins frameMargins() const;
    bool placeFitsItsScreen() const;
    void placementChanged();
    void writePlacement(QSettings &settings);
    void savePlacement();
    QAction *leaveFullScreenAction = nullptr;
    PointerHider *pointerHider = nullptr;
    QTimer *placementSaveTimer = nullptr;
    bool fitWhenShown = false;
    // Full screen without a window manager: the window covers the screen itself.
    bool coveringScreenItself = false;
    // Where the window returns when it leaves full screen or maximized.
    QRect normalPlace;
    int normalPlaceChecks = 0;
    QTimer *normalPlaceWatch = nullptr;

    // The on-air guard, its display, the context menu and the alarms dialog.
    void setUpGuard(const MonotonicClock &clock);
    void setUpContextMenu();
    void openAlarmsDialog();
    void applyGuardSettings(const GuardSettings &settings);
    void watchChosenLink();
    void resetOverloadLamps();
    void showAbout();
    Guard *guard = nullptr;
    AlarmDisplay *alarmDisplay = nullptr;
    QMenu *contextMenu = nullptr;
    QAction *fullScreenAction = nullptr;
    CAlarmsDialog *alarmsDialog = nullptr;
    QString aboutNote;
    // As stored and shown in the dialog; the guard runs them without the silence watch
    // while no link is chosen.
    std::unique_ptr<GuardSettings> chosenGuardSettings;

    // Status service: the section of that name in mainwindow.cpp.
    void startStatusService();
    void createStatusService();
    void publishStatus();
    void publishGuard();
    StatusService *httpService = nullptr;
    bool httpEnabled = false;
    QString httpAddress;
    QString httpPort;
    QStringList httpHosts;
};
