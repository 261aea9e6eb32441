#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

// Where the status service listens: one address and one port.
struct ListenAddress
{
    QHostAddress address;
    quint16 port = 0;

    bool operator==(const ListenAddress &other) const
    {
        return address == other.address && port == other.port;
    }
    bool operator!=(const ListenAddress &other) const { return !(*this == other); }

    // "127.0.0.1:8047", "[::1]:8047".
    QString toString() const;
};

// Reads "ADDRESS:PORT" ("192.0.2.7:8047", "[::1]:8047") or a port alone, which
// stands for the loopback address. The address must be numeric: a name would need a
// lookup before the window shows. The port is 1 to 65535. On failure, empty, and
// error (when given) says why.
std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error = nullptr);

// The address and port as the settings keep them: an IPv6 address bare, the port as text.
std::optional<ListenAddress> storedListenAddress(const QString &address, const QString &port, QString *error = nullptr);
