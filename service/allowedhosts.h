#pragma once

#include "listenaddress.h"

#include <QByteArray>
#include <QStringList>

// The names a request's Host may carry. A page elsewhere that a browser on this
// machine loads can make its own name point at 127.0.0.1 (DNS rebinding); its requests
// then carry its name, never ours, and are refused with 421.
struct AllowedHosts
{
    // Lower case; IPv6 addresses in brackets, as a Host writes them.
    QStringList names;
    // localhost, any 127.x.y.z and [::1].
    bool loopback = false;
    // The port a Host may name; one without a port is taken as meant for us.
    quint16 port = 0;

    // Bound to a loopback address: the loopback names and the bound address. Bound
    // elsewhere: the names given, or when none are given the bound address, the
    // machine's host names and its addresses, loopback included.
    static AllowedHosts forBinding(const ListenAddress &bound, const QStringList &configured = {});

    // host: the Host header's value as it came.
    bool allows(const QByteArray &host) const;
};

// "name" or "name:port", "[v6]" or "[v6]:port": the name in lower case without a
// final dot, and the port (0 when none is given). False when it is neither.
bool splitHost(const QByteArray &host, QString *name, quint16 *port);
