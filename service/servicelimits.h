#pragma once

#include "settingskeys.h"
#include <QtGlobal>

// Every bound of the status service in one place. The service answers anyone who can
// reach its port, so each of these caps what one client can cost the display.
namespace ServiceLimits {
// Bound to the loopback address unless the settings or the command line name another.
inline constexpr auto &DefaultAddress = HttpDefault::Address;
constexpr unsigned short DefaultPort = HttpDefault::Port;

// Clients served at once; the next ones get 503 until one leaves. One address alone
// may take this many while nobody else asks.
constexpr int MaxClients = 32;
// Every address is sure of this many: slots beyond MaxClients are kept for addresses
// that hold fewer, so one address cannot take every slot.
constexpr int ClientsPerAddress = 8;
constexpr int ReservedClientSlots = 16;
// Connections beyond those served that still get their 503 with Retry-After, in all
// and from one address; further ones are closed by the library without an answer.
constexpr int RefusedConnectionSlots = 16;
constexpr int RefusedPerAddress = 8;
constexpr int ConnectionLimit = MaxClients + ReservedClientSlots + RefusedConnectionSlots;
constexpr int ConnectionsPerAddress = MaxClients + RefusedPerAddress;
// What a 503 asks the client to wait before it tries again.
constexpr int RetryAfterSeconds = 5;
// A request's line, headers and body must have arrived this long after the connection
// opened or its previous answer went out; else the connection is closed. A client that
// trickles a byte now and then is never idle, so the idle timeout alone would not end it.
constexpr int RequestDeadlineSeconds = 10;
// How often the deadlines and the log summaries are looked at.
constexpr int WatchIntervalMs = 250;
// A warning of one kind is written once; the others of the next this many seconds
// are counted and summarised in one line.
constexpr int LogSummarySeconds = 10;
// A request whose header lines (names and values) exceed this is refused with 431.
constexpr int MaxHeaderBytes = 8 * 1024;
// A longer address is refused with 414; every address served is a few characters.
constexpr int MaxUrlBytes = 2048;
// Per-connection memory of the library: the request head must fit with room to spare,
// so a head above MaxHeaderBytes still reaches the handler and gets its 431.
constexpr int ConnectionMemoryBytes = 32 * 1024;
// A connection that sends and receives nothing for this long is closed.
constexpr int IdleTimeoutSeconds = 60;
// A stream client that takes nothing for this long cannot keep up and is closed;
// until then it holds at most its socket's buffers.
constexpr int StreamStallSeconds = 5;
// The send buffer of a stream connection, so a stalled client is found soon.
constexpr int StreamSendBufferBytes = 32 * 1024;
// Level updates are coalesced to at most this many a second (the latest wins).
constexpr int MaxLevelUpdatesPerSecond = 50;
constexpr int MinLevelIntervalMs = 1000 / MaxLevelUpdatesPerSecond;
// A stream with nothing new sends a comment this often, so clients and proxies see
// the connection alive. A stream waiting for news is set aside by the polling thread
// and taken up again at the next snapshot or the next watch after this is due, so a
// comment goes out at most WatchIntervalMs late.
constexpr int StreamHeartbeatMs = 1000;
// How soon a browser's EventSource reconnects after Levmark went away.
constexpr int StreamRetryMs = 1000;
} // namespace ServiceLimits

namespace ServiceLimits {
// Whether a new connection is served, given the clients served now in all and from its
// address; one that is not gets its 503.
constexpr bool admits(int served, int servedFromAddress)
{
    return served < MaxClients
        || (servedFromAddress < ClientsPerAddress && served < MaxClients + ReservedClientSlots);
}

// Whether a request that began to be awaited at sinceMs has had its time.
constexpr bool requestOverdue(qint64 sinceMs, qint64 nowMs)
{
    return nowMs - sinceMs >= qint64(RequestDeadlineSeconds) * 1000;
}

// Whether a stream whose last message went out at lastSentMs is due its comment.
constexpr bool heartbeatDue(qint64 lastSentMs, qint64 nowMs)
{
    return nowMs - lastSentMs >= StreamHeartbeatMs;
}
} // namespace ServiceLimits
