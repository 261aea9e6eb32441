#pragma once

#include <QString>

// Where a serial port name leads, as the serial port itself resolves it: a path as
// given, a bare name such as "ttyUSB0" under /dev.
QString serialDeviceLocation(const QString &portName);

// Why the port name cannot lead to a console line, or empty. Only a terminal may be
// opened for reading and writing, so anything else (a file, a folder, another kind of
// device) is refused after a look that writes nothing. A path that is missing or may
// not be looked at is left to the port's own opening, which says why.
QString serialDeviceProblem(const QString &portName);
