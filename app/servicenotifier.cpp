#include "servicenotifier.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

#include <cstdint>

ServiceNotifier::ServiceNotifier(QObject *parent)
    : QObject(parent)
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    watchdog = new QTimer(this);
    // Twice per interval, so one late wake-up is no missed sign of life.
    watchdog->setInterval(int(qBound<uint64_t>(1, usec / 2000, 60 * 60 * 1000)));
    connect(watchdog, &QTimer::timeout, this, [] { notify("WATCHDOG=1"); });
    watchdog->start();
}

void ServiceNotifier::ready()
{
    notify("READY=1");
}

void ServiceNotifier::reloading()
{
    notify("RELOADING=1");
}

void ServiceNotifier::stopping()
{
    notify("STOPPING=1");
}

void ServiceNotifier::setStatus(const QString &status)
{
    // One line: the manager shows it in `systemctl status`.
    notify("STATUS=" + status.simplified().toUtf8());
}

int ServiceNotifier::watchdogIntervalMs() const
{
    return watchdog ? watchdog->interval() : 0;
}

void ServiceNotifier::notify(const QByteArray &state)
{
    sd_notify(0, state.constData());
}
