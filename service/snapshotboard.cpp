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
    changed.notify_all();
    // The old snapshot is released here, outside the lock; a reader may still hold it.
}

void SnapshotBoard::wakeAll()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++wakeups;
    }
    changed.notify_all();
}

SnapshotBoard::Snapshot SnapshotBoard::latest() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}

SnapshotBoard::Snapshot SnapshotBoard::waitNewer(quint64 after, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    const quint64 wakeupsBefore = wakeups;
    const bool newer = changed.wait_for(lock, timeout, [&] {
        return current->sequence > after || wakeups != wakeupsBefore;
    });
    if (!newer || current->sequence <= after)
        return nullptr;
    return current;
}
