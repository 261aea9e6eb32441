#pragma once

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// levmark --headless as systemd runs it, for tests that start the real program.

// Short, so a few signs of life come within a second.
constexpr int WatchdogUsec = 200000;

// What systemd's notification socket would receive, one datagram a message.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path)
        : socketPath(path)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return;
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                messages += QString::fromUtf8(buffer, int(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        });
    }
    ~NotifySocket()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
    bool isValid() const { return notifier != nullptr; }
    QString path() const { return socketPath; }
    int count(const QString &message) const { return messages.count(message); }

    QStringList messages;

private:
    QString socketPath;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

// One headless program with its folders, as systemd would give them.
class Headless
{
public:
    Headless() { configFile = folders.filePath(QStringLiteral("etc/levmark.conf")); }

    QSettings settings() { return QSettings(configFile, QSettings::IniFormat); }
    QString settingsFile() const { return configFile; }
    QString eventLog() const { return folders.filePath(QStringLiteral("state/events.csv")); }

    bool start(const QString &notifySocket)
    {
        QDir(folders.path()).mkpath(QStringLiteral("etc"));
        QDir(folders.path()).mkpath(QStringLiteral("state"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No display at all; a platform plugin loaded anyway would fail on xcb.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("CONFIGURATION_DIRECTORY"), folders.filePath(QStringLiteral("etc")));
        environment.insert(QStringLiteral("STATE_DIRECTORY"), folders.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), notifySocket);
        environment.insert(QStringLiteral("WATCHDOG_USEC"), QString::number(WatchdogUsec));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(LEVMARK_EXECUTABLE), {QStringLiteral("--headless")});
        return process.waitForStarted();
    }

    void signal(int number) { ::kill(pid_t(process.processId()), number); }

    QString output() { return QString::fromLocal8Bit(process.readAll()); }

    QProcess process;

private:
    QTemporaryDir folders;
    QString configFile;
};

