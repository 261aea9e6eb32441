#pragma once

#include "statussnapshot.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// The one hand-off between the GUI thread and the service's threads. The GUI thread
// pins up a new immutable snapshot; the mutex is held only to swap a pointer, so the
// GUI thread never waits on a client. Service threads take the latest, or wait for a
// newer one.
class SnapshotBoard
{
public:
    using Snapshot = std::shared_ptr<const StatusSnapshot>;

    SnapshotBoard();

    // GUI thread.
    void publish(Snapshot snapshot);
    // Wakes every waiter now, for a server that stops.
    void wakeAll();

    // Any thread.
    Snapshot latest() const;
    // A snapshot newer than sequence `after`, or null when none came within timeout
    // or wakeAll() was called.
    Snapshot waitNewer(quint64 after, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Snapshot current;
    quint64 wakeups = 0;
};
