#include "serialdevice.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

QString serialDeviceLocation(const QString &portName)
{
    const bool isPath = portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./"))
                        || portName.startsWith(QLatin1String("../"));
    return isPath ? portName : QStringLiteral("/dev/") + portName;
}

QString serialDeviceProblem(const QString &portName)
{
    const QByteArray path = QFile::encodeName(serialDeviceLocation(portName));

    struct stat named = {};
    if (::stat(path.constData(), &named) != 0)
        return QString();
    if (S_ISREG(named.st_mode))
        return QCoreApplication::translate("SerialDevice", "not a terminal but a file");
    if (S_ISDIR(named.st_mode))
        return QCoreApplication::translate("SerialDevice", "not a terminal but a folder");
    if (!S_ISCHR(named.st_mode))
        return QCoreApplication::translate("SerialDevice", "not a terminal");

    // Only the terminal itself can say it is one; read-only and without becoming its
    // controlling process, and without waiting for a modem line.
    const int line = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0)
        return QString();
    struct stat opened = {};
    const bool terminal = ::fstat(line, &opened) == 0 && S_ISCHR(opened.st_mode) && ::isatty(line) == 1;
    ::close(line);
    return terminal ? QString() : QCoreApplication::translate("SerialDevice", "not a terminal");
}

bool leaveExclusiveMode(int descriptor)
{
    return descriptor >= 0 && ::ioctl(descriptor, TIOCNXCL) == 0;
}
