#pragma once

#include <QString>

// The link choice: which serial port, and whether and how UDP is used.
// Ports stay text as the user typed them; the link parses them when it opens.
struct LinkSettings
{
    bool isServer = false;
    bool useUdp = false;
    QString serialPortName;
    QString serverHost;
    QString serverPort;
    QString clientHost;
    QString clientPort;
};
