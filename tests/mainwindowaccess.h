#pragma once

#include "hvrppmmeter.h"
#include "linklamp.h"
#include "mainwindow.h"
#include "mylabel.h"
#include "pointerhider.h"

#include <QSerialPort>
#include <QUdpSocket>

// The window's private state, for tests only.
struct MainWindowTestAccess
{
    static LinkSettings &linkSettings(MainWindow &w) { return w.linkSettings; }
    static std::array<double, MainWindow::MeterCount> &meterTarget(MainWindow &w) { return w.meterTarget; }
    static void openLink(MainWindow &w) { w.openLink(); }
    // One regular step of the fall, as a wake-up one step after the last takes.
    static void meterRelease(MainWindow &w) { w.fallSteps(1); }
    // The timer's wake-up: the steps due by the window's fall clock.
    static void fallWakeUp(MainWindow &w) { w.meterRelease(); }
    static void setFallClock(MainWindow &w, const MonotonicClock &clock) { w.fallClock = &clock; }
    static void wakeFall(MainWindow &w) { w.wakeFall(); }
    static void applyFrameLevels(MainWindow &w, const MeterLink::Levels &levels) { w.applyFrameLevels(levels); }
    static MeterLink *link(MainWindow &w) { return w.link; }
    static QSerialPort *serialPort(MainWindow &w) { return w.link->serialPort(); }
    static QUdpSocket *udpSocket(MainWindow &w) { return w.link->udpSocket(); }
    static LinkLamp *linkLamp(MainWindow &w) { return w.linkLamp; }
    static QTimer *releaseTimer(MainWindow &w) { return w.releaseTimer; }
    static int currentScreenIndex(MainWindow &w) { return w.currentScreenIndex(); }
    static void writeSettings(MainWindow &w) { w.writeSettings(); }
    static std::array<HVRPPMMeter *, MainWindow::MeterCount> meters(MainWindow &w) { return w.meters(); }
    static PointerHider *pointerHider(MainWindow &w) { return w.pointerHider; }
    static QTimer *placementSaveTimer(MainWindow &w) { return w.placementSaveTimer; }
    static bool coveringScreenItself(MainWindow &w) { return w.coveringScreenItself; }
    static QTimer *normalPlaceWatch(MainWindow &w) { return w.normalPlaceWatch; }
};
