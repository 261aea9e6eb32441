#pragma once

#include <QtGlobal>

// Where time-driven logic (the meters' fall, the guard's alarms) reads elapsed time.
// The program reads the system's monotonic clock; a test moves a clock of its own.
class MonotonicClock
{
public:
    virtual ~MonotonicClock() = default;
    // Milliseconds on a monotonic scale: only differences mean anything.
    virtual qint64 nowMs() const = 0;

    // The system's monotonic clock, the one QTimer runs on.
    static const MonotonicClock &system();
};

// A clock that moves only when told: for tests and benchmarks.
class ManualClock final : public MonotonicClock
{
public:
    qint64 nowMs() const override { return now; }
    void set(qint64 ms) { now = ms; }
    void advance(qint64 ms) { now += ms; }

private:
    qint64 now = 0;
};
