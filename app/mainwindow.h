#pragma once

#include "backgroundpicture.h"
#include "brokersettings.h"
#include "linkhealth.h"
#include "linksettings.h"
#include "listenaddress.h"
#include "meterlink.h"
#include "monotonicclock.h"
#include "stationsettings.h"

#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class AlarmDisplay;
class BrokerPublisher;
class CAlarmsDialog;
class CCommDialog;
class Guard;
struct GuardSettings;
class QAction;
class QMenu;
class ClockSyncIndicator;
class HVRPPMMeter;
class LinkLamp;
class LoudnessHistoryView;
class LoudnessReadout;
class MeterScaleStrip;
class PhaseBar;
class OnAirSign;
struct AudioSettings;
class SettingsStore;
class Station;
class StatusService;
class WindowPlacement;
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
    // The station's guard keeps to the clock given; a test gives one it moves.
    explicit MainWindow(QWidget *parent = nullptr, const MonotonicClock &clock = MonotonicClock::system());
    ~MainWindow() override;

    static constexpr int MeterCount = MeterFrame::LevelCount;
    static constexpr int PlacedWidgetCount = 16;

    // Read-only views for diagnostics and tests.
    const std::array<double, MeterCount> &meterTargets() const;
    const LinkSettings &currentLinkSettings() const;
    const MeterLink *meterLink() const;
    // The engine this window shows.
    Station *core() const { return station; }
    int layoutCount() const { return relayouts; }
    // Null while the status service is off.
    const StatusService *statusService() const { return httpService; }
    // Serves the status service at address from now on, whatever the settings say
    // (--http); the settings keep their own choice.
    void serveStatusAt(const ListenAddress &address);

    // Publishes to the message broker at url from now on, whatever the settings say
    // (--mqtt).
    void publishTo(const QString &url);
    // Null while the message broker is off.
    const BrokerPublisher *brokerPublisher() const { return broker; }

    // The loudness history in place of the clock's dial, stored in the settings.
    void setHistoryShown(bool on);
    bool isHistoryShown() const;

    // For a monitor of its own: F11 toggles full screen, Escape leaves it.
    void setFullScreen(bool on);
    // Puts the window on a screen, named by its index or its name, for this run; an
    // unknown screen gives one warning and leaves the window where it is.
    bool moveToScreen(const QString &choice);

    // The on-air guard, which the window feeds; for the status service and tests.
    Guard *alarmGuard() const;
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
    void openSettings();
    void showLinkHealth(const LinkHealth &health);
    void showMetersLive();
    void showLevels();
    void showCaptions();
    // The loudness readout, the audio pairs' caption marks and the audio input's state at the lamp.
    void showAudio();
    // Each pair's meter type: its bars' law and colours, and its printed scale.
    void showMeterTypes();
    QRect scaleStripDesign(int pair) const;
    // On air and mic live in the clock's face and in the context menu.
    void showStudio();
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
    void editCaption(int pair, const QString &prompt);

    Ui::MainWindowForm *ui;
    Station *station = nullptr;
    // The settings as read at start; the station keeps what changes later.
    StationSettings stored;
    BrokerSettings storedBroker;
    LinkLamp *linkLamp = nullptr;
    LoudnessReadout *loudnessReadout = nullptr;
    std::array<MeterScaleStrip *, 3> scaleStrips{};
    std::array<PhaseBar *, 3> phaseBars{};
    // Beside each pair's panel, in the gap toward its neighbour.
    static const std::array<QRect, 3> PhaseBarDesign;
    // Under the date in the clock's face, where the dots leave room for two lines.
    static constexpr QRect LoudnessDesignRect{408, 382, 290, 60};
    QAction *resetLoudnessAction = nullptr;
    QAction *loudnessActionPlace = nullptr;
    OnAirSign *onAirSign = nullptr;
    // Above the time in the clock's face, within the circle the hands' inner ends draw.
    static constexpr QRect OnAirDesignRect{485, 180, 136, 68};
    QAction *onAirAction = nullptr;
    QAction *micLiveAction = nullptr;
    // The loudness history in place of the dial, switched from the context menu and kept
    // in the settings; the on-air sign then moves under the readout, out of its way.
    LoudnessHistoryView *historyView = nullptr;
    QAction *historyAction = nullptr;
    static constexpr QRect OnAirHistoryDesignRect{503, 445, 100, 36};
    bool historyChosen = false;
    void showHistoryView(bool on);
    void showHistory();
    QSize currentSize; // the size of the last layout
    BackgroundPicture background;
    // The background at the size of the last layout, the one picture the window keeps.
    QPixmap scaledBackground;
    bool layoutPending = false;
    myLabel *settingsButton = nullptr;
    myLabel *labelMeter1 = nullptr;
    myLabel *labelMeter2 = nullptr;
    myLabel *labelMeter3 = nullptr;
    ClockSyncIndicator *clockSyncIndicator = nullptr;
    std::array<QRect, PlacedWidgetCount> designGeometry;
    int relayouts = 0;

    // Full screen and screen placement.
    WindowPlacement *placement = nullptr;

    // The on-air guard, its display, the context menu and the alarms dialog.
    void setUpGuard();
    void setUpContextMenu();
    void openAlarmsDialog();
    void applyGuardSettings(const GuardSettings &settings);
    void openAudioDialog();
    void applyAudioSettings(const AudioSettings &settings);
    void resetOverloadLamps();
    void showAbout();
    AlarmDisplay *alarmDisplay = nullptr;
    QMenu *contextMenu = nullptr;
    CAlarmsDialog *alarmsDialog = nullptr;
    QString aboutNote;

    // Status service: the section of that name in mainwindow.cpp.
    void startStatusService();
    void createStatusService();
    StatusService *httpService = nullptr;

    // Message broker: off unless the settings or --mqtt switch it on.
    void startBroker(const BrokerSettings &settings);
    BrokerPublisher *broker = nullptr;
};
