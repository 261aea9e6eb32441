#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// A real pseudo-terminal: the code under test opens the slave by its path and the
// test plays the console on the master.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        termios raw = {};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        path = QString::fromLocal8Bit(name);
    }
    ~PseudoTerminal()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isValid() const { return !path.isEmpty(); }
    QString slavePath() const { return path; }

    bool write(const QByteArray &bytes) const
    {
        return master >= 0 && ::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // The console goes away, as when a USB serial adapter is pulled: the line hangs up.
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    // The test's own hold on the line; with both ends closed the device is gone.
    void closeSlave()
    {
        if (slave >= 0)
            ::close(slave);
        slave = -1;
    }

    // Terminal settings as the program under test left them on the line.
    termios settings() const
    {
        termios t = {};
        ::tcgetattr(slave, &t);
        return t;
    }

private:
    int master = -1;
    int slave = -1;
    QString path;
};

// Points a symlink at another device in one step, as udev does for a returning adapter.
inline bool repoint(const QString &link, const QString &target)
{
    const QString staged = link + QStringLiteral(".new");
    return QFile::link(target, staged)
        && std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(link).constData()) == 0;
}
