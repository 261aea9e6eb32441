#pragma once

#include "statussnapshot.h"

#include <memory>
#include <mutex>

// The one hand-off between the GUI thread and the service's polling thread. The GUI
// thread pins up a new immutable snapshot; the mutex is held only to swap a pointer, so
// the GUI thread never waits on a client. The server is told of each one apart and
// takes the latest.
class SnapshotBoard
{
public:
    using Snapshot = std::shared_ptr<const StatusSnapshot>;

    SnapshotBoard();

    // GUI thread.
    void publish(Snapshot snapshot);

    // Any thread.
    Snapshot latest() const;

private:
    mutable std::mutex mutex;
    Snapshot current;
};
