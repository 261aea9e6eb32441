#pragma once

#include "clocktime.h"

#include <QObject>

class QSocketNotifier;
class QTimer;

// Wakes once at the start of each second of the wall clock and hands every clock the
// one moment it read, so the clocks show a new second together, a fraction of a
// millisecond after the system clock. After the clock is stepped or the machine
// resumes from suspend, it wakes at once and aims at the new second boundary.
class SecondTicker : public QObject
{
    Q_OBJECT

public:
    // An empty source means the system clock.
    explicit SecondTicker(ClockSource source = {}, QObject *parent = nullptr);
    ~SecondTicker() override;

    // The ticker every clock of the program follows.
    static SecondTicker *shared();

    // Takes effect at the next wake-up.
    void setTimeSource(ClockSource source);

    // Milliseconds from a moment to the start of the next second: 1 to 1000.
    static int msToNextSecond(const QDateTime &moment);

public slots:
    // Reads the time, announces a new second, and aims at the next boundary.
    void wake();

signals:
    void secondBegan(const QDateTime &moment);

private:
    void aim(const QDateTime &now);

    ClockSource m_source;
    qint64 m_announcedSecond;
    // The kernel's timer on the wall clock; the QTimer only where there is none.
    int m_timerFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_fallback = nullptr;
};
