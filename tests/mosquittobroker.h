#pragma once

#include <QFile>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

// One mosquitto on 127.0.0.1, with a password file when asked; its log is kept.
class Broker
{
public:
    explicit Broker(const QString &folder, quint16 port, const QByteArray &user = {}, const QByteArray &password = {})
        : folder(folder), port(port), user(user), password(password)
    {
    }
    ~Broker() { kill(); }

    bool start()
    {
        QStringList config = {QStringLiteral("listener %1 127.0.0.1").arg(port), QStringLiteral("persistence false"),
                              QStringLiteral("log_type all"), QStringLiteral("log_dest file ") + folder + QStringLiteral("/mosquitto.log"),
                              // Started as root it would become "mosquitto" and lose the test's files.
                              QStringLiteral("user ") + QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name)};
        config << extraConfig;
        if (user.isEmpty()) {
            config << QStringLiteral("allow_anonymous true");
        } else {
            const QString passwords = folder + QStringLiteral("/passwords");
            QFile::remove(passwords);
            if (QProcess::execute(QStringLiteral("mosquitto_passwd"),
                                  {QStringLiteral("-c"), QStringLiteral("-b"), passwords, QString::fromUtf8(user),
                                   QString::fromUtf8(password)})
                != 0)
                return false;
            for (const auto &other : qAsConst(moreUsers)) {
                if (QProcess::execute(QStringLiteral("mosquitto_passwd"),
                                      {QStringLiteral("-b"), passwords, QString::fromUtf8(other.first),
                                       QString::fromUtf8(other.second)})
                    != 0)
                    return false;
            }
            config << QStringLiteral("allow_anonymous false") << QStringLiteral("password_file ") + passwords;
        }
        QFile file(folder + QStringLiteral("/mosquitto.conf"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(config.join(QLatin1Char('\n')).toUtf8() + '\n');
        file.close();
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), file.fileName()});
        if (!process.waitForStarted())
            return false;
        return QTest::qWaitFor([this] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, this->port);
            return probe.waitForConnected(200);
        });
    }
    void kill()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }
    QString log()
    {
        QFile file(folder + QStringLiteral("/mosquitto.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll())
                                              : QString::fromLocal8Bit(process.readAll());
    }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port); }
    // Lines for the listener, such as its TLS files; set before start().
    QStringList extraConfig;
    // Users beside the one given, with their passwords; set before start().
    QList<QPair<QByteArray, QByteArray>> moreUsers;
    quint16 listenPort() const { return port; }

    // What a subscriber that joins now is given: the retained topics under prefix.
    QMap<QString, QByteArray> retained(const QString &prefix)
    {
        QProcess sub;
        QStringList arguments = {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                 QString::number(port), QStringLiteral("-t"), prefix + QStringLiteral("/#"),
                                 QStringLiteral("-v"), QStringLiteral("--retained-only"), QStringLiteral("-W"),
                                 QStringLiteral("2")};
        if (!user.isEmpty())
            arguments << QStringLiteral("-u") << QString::fromUtf8(user) << QStringLiteral("-P") << QString::fromUtf8(password);
        sub.start(QStringLiteral("mosquitto_sub"), arguments);
        sub.waitForFinished(10000);
        QMap<QString, QByteArray> topics;
        for (const QByteArray &line : sub.readAllStandardOutput().split('\n')) {
            const int space = line.indexOf(' ');
            if (space > 0)
                topics.insert(QString::fromUtf8(line.left(space)), line.mid(space + 1));
        }
        return topics;
    }

private:
    QString folder;
    quint16 port;
    QByteArray user;
    QByteArray password;
    QProcess process;
};

