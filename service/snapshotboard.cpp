#include "snapshotboard.h"

#include "monotonicclock.h"

SnapshotBoard::SnapshotBoard()
    : current(std::make_shared<const StatusSnapshot>(0, StatusState(), MonotonicClock::system().nowMs()))
{
}

void SnapshotBoard::publish(Snapshot snapshot)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        current.swap(snapshot);
    }
    // The old snapshot is released here, outside the lock; a reader may still hold it.
}

SnapshotBoard::Snapshot SnapshotBoard::latest() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}
