#pragma once

#include "clocksync.h"

#include <QColor>
#include <QWidget>

// A dot by the clock: green while the kernel reports the system clock synchronised,
// amber while it does not, so that a time that may be wrong does not look right.
// It asks only when told to, which the window does on each new second of the clock.
class ClockSyncIndicator : public QWidget
{
    Q_OBJECT

public:
    // An empty source means the kernel's answer. The state is read once at once.
    explicit ClockSyncIndicator(QWidget *parent = nullptr, ClockSyncSource source = {});

    static const QColor SynchronisedColor;
    static const QColor UnsynchronisedColor;

    bool synchronised() const { return m_synchronised; }
    // Takes effect at the next checkSync().
    void setSyncSource(ClockSyncSource source);

public slots:
    void checkSync();

signals:
    // The answer changed at a check; not sent for the first reading.
    void synchronisedChanged(bool synchronised);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showState();

    ClockSyncSource m_source;
    bool m_synchronised = false;
};
