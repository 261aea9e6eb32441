#pragma once

#include "alarmdisplay.h"
#include "guard.h"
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
    static void meterRelease(MainWindow &w) { w.meterRelease(); }
    static MeterLink *link(MainWindow &w) { return w.link; }
    static QSerialPort *serialPort(MainWindow &w) { return w.link->serialPort(); }
    static QUdpSocket *udpSocket(MainWindow &w) { return w.link->udpSocket(); }
    static LinkLamp *linkLamp(MainWindow &w) { return w.linkLamp; }
    static QTimer *releaseTimer(MainWindow &w) { return w.releaseTimer; }
    static int currentScreenIndex(MainWindow &w) { return w.currentScreenIndex(); }
    static std::array<HVRPPMMeter *, MainWindow::MeterCount> meters(MainWindow &w) { return w.meters(); }
    static PointerHider *pointerHider(MainWindow &w) { return w.pointerHider; }
    static Guard *guard(MainWindow &w) { return w.guard; }
    static AlarmDisplay *alarmDisplay(MainWindow &w) { return w.alarmDisplay; }
    static QMenu *contextMenu(MainWindow &w) { return w.contextMenu; }
    static void applyGuardSettings(MainWindow &w, const GuardSettings &settings) { w.applyGuardSettings(settings); }
    static const GuardSettings &chosenGuardSettings(MainWindow &w) { return *w.chosenGuardSettings; }
};
