#pragma once

#include <QObject>
#include <QString>

class QTimer;

// Tells the service manager how the program stands (sd_notify): ready, reloading,
// stopping, a status line, and that it is alive, from the event loop the program
// depends on, at half the watchdog's interval. Outside a service manager it is silent.
class ServiceNotifier : public QObject
{
    Q_OBJECT

public:
    explicit ServiceNotifier(QObject *parent = nullptr);

    void ready();
    void reloading();
    void stopping();
    void setStatus(const QString &status);

    // 0 when no watchdog asks for a sign of life.
    int watchdogIntervalMs() const;

private:
    static void notify(const QByteArray &state);

    QTimer *watchdog = nullptr;
};
