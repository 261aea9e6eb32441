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

// QSerialPort opens a line in exclusive mode (TIOCEXCL). That mode belongs to the line,
// not to the opening: a process killed outright (watchdog abort, kill -9) leaves it set,
// and while the far end of a pseudo-terminal stays open every later opening but root's
// fails as busy, a restarted service's too. Taken off again at once; QSerialPort's lock
// file still keeps a second Levmark off the line. False when the line refused.
bool leaveExclusiveMode(int descriptor);
