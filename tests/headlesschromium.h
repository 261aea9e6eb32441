#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Debian's Chromium, headless, driven over its DevTools pipe: the test's end of two
// pipes becomes the browser's file descriptors 3 and 4, and each message is JSON
// ended by a NUL byte. A fresh profile in a temporary folder, nothing fetched from
// outside the page under test.
class HeadlessChromium
{
public:
    static QString executable() { return QStandardPaths::findExecutable(QStringLiteral("chromium")); }

    ~HeadlessChromium() { stop(); }

    bool start(int width, int height)
    {
        if (executable().isEmpty() || !profile.isValid())
            return false;
        int commands[2];
        int replies[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0)
            return false;
        const QByteArray program = QFile::encodeName(executable());
        const QByteArray size = "--window-size=" + QByteArray::number(width) + ',' + QByteArray::number(height);
        const QByteArray dataDir = "--user-data-dir=" + QFile::encodeName(profile.path());
        QList<QByteArray> arguments = {program,
                                       "--headless",
                                       "--no-sandbox",
                                       "--disable-gpu",
                                       "--disable-quic",
                                       "--no-first-run",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--hide-scrollbars",
                                       "--force-device-scale-factor=1",
                                       "--remote-debugging-pipe",
                                       size,
                                       dataDir,
                                       "about:blank"};
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
        posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
        // Chromium's chatter about D-Bus and the like would bury the test's own output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(commands[0]);
        ::close(replies[1]);
        toBrowser = commands[1];
        fromBrowser = replies[0];
        if (spawned != 0) {
            pid = -1;
            return false;
        }

        const QJsonObject target = call(QStringLiteral("Target.createTarget"),
                                        QJsonObject{{QStringLiteral("url"), QStringLiteral("about:blank")}});
        const QString targetId = target.value(QStringLiteral("targetId")).toString();
        if (targetId.isEmpty())
            return false;
        const QJsonObject attached = call(QStringLiteral("Target.attachToTarget"),
                                          QJsonObject{{QStringLiteral("targetId"), targetId},
                                                      {QStringLiteral("flatten"), true}});
        session = attached.value(QStringLiteral("sessionId")).toString();
        if (session.isEmpty())
            return false;
        return resize(width, height, false);
    }

    // The viewport of a desktop window, or of a phone or tablet (mobile).
    bool resize(int width, int height, bool mobile)
    {
        return !call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
                     QJsonObject{{QStringLiteral("width"), width}, {QStringLiteral("height"), height},
                                 {QStringLiteral("deviceScaleFactor"), 1}, {QStringLiteral("mobile"), mobile}},
                     session)
                    .isEmpty()
               || true;
    }

    void stop()
    {
        if (toBrowser >= 0)
            ::close(toBrowser);
        if (fromBrowser >= 0)
            ::close(fromBrowser);
        toBrowser = fromBrowser = -1;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        pid = -1;
    }

    bool navigate(const QString &url)
    {
        const QJsonObject result
            = call(QStringLiteral("Page.navigate"), QJsonObject{{QStringLiteral("url"), url}}, session);
        return result.contains(QStringLiteral("frameId")) && !result.contains(QStringLiteral("errorText"));
    }

    // The value of a JavaScript expression in the page.
    QJsonValue evaluate(const QString &expression)
    {
        const QJsonObject result = call(QStringLiteral("Runtime.evaluate"),
                                        QJsonObject{{QStringLiteral("expression"), expression},
                                                    {QStringLiteral("returnByValue"), true}},
                                        session);
        return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    }

    // Waits until the expression is true in the page.
    bool waitUntil(const QString &expression, int timeoutMs = 10000)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            if (evaluate(expression).toBool())
                return true;
            ::usleep(50 * 1000);
        }
        return false;
    }

    QImage screenshot()
    {
        const QJsonObject result = call(QStringLiteral("Page.captureScreenshot"),
                                        QJsonObject{{QStringLiteral("format"), QStringLiteral("png")}}, session);
        const QByteArray png = QByteArray::fromBase64(result.value(QStringLiteral("data")).toString().toLatin1());
        return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    }

private:
    // Sends one command and returns its result, skipping the events in between; an
    // empty object after an error or 20 s without the answer.
    QJsonObject call(const QString &method, const QJsonObject &params, const QString &sessionId = QString())
    {
        QJsonObject message{{QStringLiteral("id"), ++lastId}, {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}};
        if (!sessionId.isEmpty())
            message.insert(QStringLiteral("sessionId"), sessionId);
        QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
        bytes.append('\0');
        for (qint64 written = 0; written < bytes.size();) {
            const ssize_t n = ::write(toBrowser, bytes.constData() + written, size_t(bytes.size() - written));
            if (n < 0 && errno != EINTR)
                return QJsonObject();
            written += qMax<ssize_t>(n, 0);
        }

        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            int end;
            while ((end = pending.indexOf('\0')) >= 0) {
                const QJsonObject reply = QJsonDocument::fromJson(pending.left(end)).object();
                pending.remove(0, end + 1);
                if (reply.value(QStringLiteral("id")).toInt() == lastId)
                    return reply.value(QStringLiteral("result")).toObject();
            }
            pollfd readable = {fromBrowser, POLLIN, 0};
            if (::poll(&readable, 1, 200) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fromBrowser, buffer, sizeof buffer);
            if (n <= 0)
                return QJsonObject();
            pending.append(buffer, int(n));
        }
        return QJsonObject();
    }

    QTemporaryDir profile;
    pid_t pid = -1;
    int toBrowser = -1;
    int fromBrowser = -1;
    int lastId = 0;
    QString session;
    QByteArray pending;
};
