#pragma once

#include "listenaddress.h"

#include <QString>
#include <memory>

class SnapshotBoard;

// The status service's HTTP side: libmicrohttpd with a thread per connection, all
// of which read only what the board holds. GET and HEAD of /, /api/status,
// /api/stream and /metrics, within the bounds of servicelimits.h.
class StatusServer
{
public:
    explicit StatusServer(SnapshotBoard &board);
    ~StatusServer();
    StatusServer(const StatusServer &) = delete;
    StatusServer &operator=(const StatusServer &) = delete;

    // Binds and starts serving; false with errorString() when the address cannot be
    // bound. Stops what was running first.
    bool start(const ListenAddress &address);
    // Closes every connection and waits for the server's threads.
    void stop();

    bool isRunning() const;
    // The address actually bound: port 0 asks for any free port.
    ListenAddress boundAddress() const;
    QString errorString() const;
    // Connections open now, refused ones included.
    int connectionCount() const;

    // The library's callbacks reach it; defined with them.
    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
