#pragma once

#include "settingskeys.h"

// Every bound of the status service in one place. The service answers anyone who can
// reach its port, so each of these caps what one client can cost the display.
namespace ServiceLimits {
// Bound to the loopback address unless the settings or the command line name another.
inline constexpr auto &DefaultAddress = HttpDefault::Address;
constexpr unsigned short DefaultPort = HttpDefault::Port;

// Clients served at once; the next ones get 503 until one leaves.
constexpr int MaxClients = 32;
// Connections beyond MaxClients that still get their 503; further ones are closed
// by the library without an answer.
constexpr int RefusedConnectionSlots = 8;
// A request whose header lines (names and values) exceed this is refused with 431.
constexpr int MaxHeaderBytes = 8 * 1024;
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
// the connection alive.
constexpr int StreamHeartbeatMs = 1000;
// How soon a browser's EventSource reconnects after Levmark went away.
constexpr int StreamRetryMs = 1000;
} // namespace ServiceLimits
