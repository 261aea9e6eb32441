#pragma once

#include "alarmdisplay.h"
#include "guard.h"
#include "hvrppmmeter.h"
#include "linklamp.h"
#include "loudnesshistoryview.h"
#include "mainwindow.h"
#include "mylabel.h"
#include "pointerhider.h"
#include "station.h"
#include "windowplacement.h"

#include <QSerialPort>
#include <QUdpSocket>

// The window's private state, for tests only.
struct MainWindowTestAccess
{
    static Station &station(MainWindow &w) { return *w.station; }
    // Waits for the background's pictures, decoded on a thread of their own from the
    // window's start, so that a benchmark of a window never shown does not count them.
    static void waitForBackground(MainWindow &w) { w.background.compose(w.size()); }
    static LevelFall &fall(MainWindow &w) { return *w.station->fall(); }
    // Tests put levels on the meters by hand; the fall goes on from what they show.
    static void takeShownLevels(MainWindow &w)
    {
        const auto all = w.meters();
        for (int i = 0; i < MainWindow::MeterCount; ++i)
            fall(w).shownForTest()[size_t(i)] = all[size_t(i)]->dBValue;
    }
    // Edited in place, then applied by openLink().
    static LinkSettings &linkSettings(MainWindow &w) { return const_cast<LinkSettings &>(w.station->linkSettings()); }
    static std::array<double, MainWindow::MeterCount> &meterTarget(MainWindow &w) { return fall(w).targetsForTest(); }
    static void openLink(MainWindow &w) { w.station->openLink(LinkSettings(w.station->linkSettings())); }
    // One regular step of the fall, as a wake-up one step after the last takes.
    static void meterRelease(MainWindow &w)
    {
        takeShownLevels(w);
        fall(w).takeSteps(1);
    }
    // The timer's wake-up: the steps due by the window's fall clock.
    static void fallWakeUp(MainWindow &w)
    {
        takeShownLevels(w);
        fall(w).takeDueSteps();
    }
    static void setFallClock(MainWindow &w, const MonotonicClock &clock) { fall(w).setClock(clock); }
    static void wakeFall(MainWindow &w)
    {
        takeShownLevels(w);
        fall(w).wake();
    }
    static void applyFrameLevels(MainWindow &w, const MeterLink::Levels &levels)
    {
        takeShownLevels(w);
        fall(w).applyFrame(levels);
    }
    static MeterLink *link(MainWindow &w) { return w.station->meterLink(); }
    static QSerialPort *serialPort(MainWindow &w) { return link(w)->serialPort(); }
    static QUdpSocket *udpSocket(MainWindow &w) { return link(w)->udpSocket(); }
    static LinkLamp *linkLamp(MainWindow &w) { return w.linkLamp; }
    static QTimer *releaseTimer(MainWindow &w) { return fall(w).timer(); }
    static int currentScreenIndex(MainWindow &w) { return w.placement->currentScreenIndex(); }
    static void writeSettings(MainWindow &w) { w.writeSettings(); }
    static std::array<HVRPPMMeter *, MainWindow::MeterCount> meters(MainWindow &w) { return w.meters(); }
    static PointerHider *pointerHider(MainWindow &w) { return w.placement->pointerHider; }
    static QTimer *placementSaveTimer(MainWindow &w) { return w.placement->saveTimer; }
    static bool coveringScreenItself(MainWindow &w) { return w.placement->coveringScreenItself; }
    static QTimer *normalPlaceWatch(MainWindow &w) { return w.placement->normalPlaceWatch; }
    static Guard *guard(MainWindow &w) { return w.station->guard(); }
    static AlarmDisplay *alarmDisplay(MainWindow &w) { return w.alarmDisplay; }
    static QMenu *contextMenu(MainWindow &w) { return w.contextMenu; }
    static LoudnessHistoryView *historyView(MainWindow &w) { return w.historyView; }
    static void applyGuardSettings(MainWindow &w, const GuardSettings &settings) { w.applyGuardSettings(settings); }
    static const GuardSettings &chosenGuardSettings(MainWindow &w) { return w.station->chosenGuardSettings(); }
    static void applyAudioSettings(MainWindow &w, const AudioSettings &settings) { w.applyAudioSettings(settings); }
};
