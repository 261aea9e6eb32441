// The message broker as a site runs it: Debian's mosquitto on loopback, started by
// the test, and Levmark (headless, fed frames on a pseudo-terminal) publishing to it.
// A late subscriber sees the retained truth; a broker that goes away and comes back
// is given it again while the frames go on; a Levmark that dies leaves its last will;
// a wrong password and a broker that is not there are named, not hammered.

#include "brokerpublisher.h"
#include "brokersettings.h"
#include "framebuilder.h"
#include "httpclient.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "pseudoterminal.h"
#include "settingskeys.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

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

    // What a subscriber that joins now is given: the retained topics under prefix.
    QMap<QString, QByteArray> retained(const QString &prefix)
    {
        QProcess sub;
        sub.start(QStringLiteral("mosquitto_sub"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                   QStringLiteral("-t"), prefix + QStringLiteral("/#"), QStringLiteral("-v"),
                   QStringLiteral("--retained-only"), QStringLiteral("-W"), QStringLiteral("2")});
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

// Levmark without a window, its settings where systemd would put them.
class Levmark
{
public:
    explicit Levmark(const QString &folder)
        : folder(folder)
    {
        QDir(folder).mkpath(QStringLiteral("etc"));
        QDir(folder).mkpath(QStringLiteral("state"));
    }
    ~Levmark()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QSettings settings() { return QSettings(folder + QStringLiteral("/etc/levmark.conf"), QSettings::IniFormat); }
    bool start(const QStringList &arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CONFIGURATION_DIRECTORY"), folder + QStringLiteral("/etc"));
        environment.insert(QStringLiteral("STATE_DIRECTORY"), folder + QStringLiteral("/state"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(LEVMARK_EXECUTABLE), QStringList{QStringLiteral("--headless")} + arguments);
        return process.waitForStarted();
    }
    QString log()
    {
        logText += QString::fromLocal8Bit(process.readAll());
        return logText;
    }
    QProcess process;

private:
    QString folder;
    QString logText;
};

QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class TestBroker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void brokerUrls_data();
    void brokerUrls();
    void credentialsFile_data();
    void credentialsFile();
    void lateSubscriberSeesTheRetainedTruth();
    void brokerThatComesBackIsGivenTheStateAgain();
    void levmarkThatDiesLeavesItsLastWill();
    void wrongPasswordIsNamedNotHammered();
    void missingBrokerShowsAtTheLamp();

private:
    QTemporaryDir scratch;
};

void TestBroker::initTestCase()
{
    QVERIFY(scratch.isValid());
}

void TestBroker::brokerUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");

    QTest::newRow("plain, default port") << "mqtt://broker.example" << true << "broker.example" << 1883 << false;
    QTest::newRow("TLS, default port") << "mqtts://broker.example" << true << "broker.example" << 8883 << true;
    QTest::newRow("port given") << "mqtt://127.0.0.1:11883" << true << "127.0.0.1" << 11883 << false;
    QTest::newRow("IPv6") << "mqtt://[::1]:1884" << true << "::1" << 1884 << false;
    QTest::newRow("user in the address") << "mqtt://user:secret@broker.example" << false << "" << 0 << false;
    QTest::newRow("other scheme") << "http://broker.example" << false << "" << 0 << false;
    QTest::newRow("no scheme") << "broker.example:1883" << false << "" << 0 << false;
    QTest::newRow("no host") << "mqtt://:1883" << false << "" << 0 << false;
    QTest::newRow("a path") << "mqtt://broker.example/levmark" << false << "" << 0 << false;
    QTest::newRow("empty") << "" << false << "" << 0 << false;
}

void TestBroker::brokerUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, usable);
    QString problem;
    const std::optional<BrokerAddress> address = parseBrokerUrl(url, &problem);
    QCOMPARE(bool(address), usable);
    if (!usable) {
        QVERIFY(!problem.isEmpty());
        // A password in the address is never repeated in the reason.
        QVERIFY(!problem.contains(QStringLiteral("secret")));
        return;
    }
    QTEST(address->host, "host");
    QTEST(int(address->port), "port");
    QTEST(address->tls, "tls");
}

void TestBroker::credentialsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");

    QTest::newRow("two lines") << QByteArray("studio\nsecret pass\n") << true << QByteArray("studio")
                               << QByteArray("secret pass");
    QTest::newRow("CR LF") << QByteArray("studio\r\nsecret\r\n") << true << QByteArray("studio") << QByteArray("secret");
    QTest::newRow("no line end") << QByteArray("studio\nsecret") << true << QByteArray("studio") << QByteArray("secret");
    QTest::newRow("user only") << QByteArray("studio") << false << QByteArray() << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray();
    QTest::newRow("huge") << QByteArray(100000, 'x') << false << QByteArray() << QByteArray();
}

void TestBroker::credentialsFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, usable);
    const QString path = scratch.filePath(QStringLiteral("credentials"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QString problem;
    const std::optional<BrokerCredentials> credentials = readBrokerCredentials(path, &problem);
    QCOMPARE(bool(credentials), usable);
    if (!usable) {
        QVERIFY(!problem.isEmpty());
        QVERIFY(!problem.contains(QStringLiteral("xxxx")));
        return;
    }
    QTEST(credentials->user, "user");
    QTEST(credentials->password, "password");
}

void TestBroker::lateSubscriberSeesTheRetainedTruth()
{
    QTemporaryDir folder;
    Broker broker(folder.path(), freePort());
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Levmark levmark(folder.path());
    {
        QSettings settings = levmark.settings();
        settings.setValue(QString::fromLatin1(SettingsKey::SerialPort), line.slavePath());
        settings.setValue(QString::fromLatin1(SettingsKey::LabelMeter3), QStringLiteral("Studio 2"));
        settings.setValue(QString::fromLatin1(BrokerSettingsKey::Enabled), true);
        settings.setValue(QString::fromLatin1(BrokerSettingsKey::Url), broker.url());
        settings.setValue(QString::fromLatin1(BrokerSettingsKey::Name), QStringLiteral("studio-a"));
    }
    QVERIFY(levmark.start());
    // CRM over: its lamp latches.
    const QByteArray frame = meterFrame({40000, 30000, 20000, 45000, 50000, 53500});
    QMap<QString, QByteArray> topics;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     line.write(frame);
                     topics = broker.retained(QStringLiteral("levmark/studio-a"));
                     return json(topics.value(QStringLiteral("levmark/studio-a/alarm/crm")))
                         .value(QStringLiteral("overload"))
                         .toBool();
                 },
                 30000),
             qPrintable(levmark.log()));
    QCOMPARE(topics.value(QStringLiteral("levmark/studio-a/online")), QByteArray("online"));
    const QJsonObject status = json(topics.value(QStringLiteral("levmark/studio-a/status")));
    QCOMPARE(status.value(QStringLiteral("link")).toObject().value(QStringLiteral("state")).toString(),
             QStringLiteral("live"));
    QCOMPARE(status.value(QStringLiteral("levels")).toArray().at(0).toDouble(), -10.0);
    QCOMPARE(status.value(QStringLiteral("captions")).toArray().at(2).toString(), QStringLiteral("Studio 2"));
    QCOMPARE(json(topics.value(QStringLiteral("levmark/studio-a/alarm/prog"))).value(QStringLiteral("overload")).toBool(),
             false);
    // Levels are news, not truth: never retained.
    QVERIFY(!topics.contains(QStringLiteral("levmark/studio-a/levels")));

    // A display switched off on purpose says so.
    levmark.process.terminate();
    QVERIFY(levmark.process.waitForFinished(15000));
    QTRY_COMPARE(broker.retained(QStringLiteral("levmark/studio-a")).value(QStringLiteral("levmark/studio-a/online")),
                 QByteArray("offline"));
}

void TestBroker::brokerThatComesBackIsGivenTheStateAgain()
{
    QTemporaryDir folder;
    const quint16 port = freePort();
    const quint16 http = freePort();
    auto broker = std::make_unique<Broker>(folder.path(), port);
    QVERIFY2(broker->start(), qPrintable(broker->log()));
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Levmark levmark(folder.path());
    {
        QSettings settings = levmark.settings();
        settings.setValue(QString::fromLatin1(SettingsKey::SerialPort), line.slavePath());
        settings.setValue(QString::fromLatin1(SettingsKey::HttpEnabled), true);
        settings.setValue(QString::fromLatin1(SettingsKey::HttpPort), http);
        settings.setValue(QString::fromLatin1(BrokerSettingsKey::Name), QStringLiteral("relay-box"));
    }
    QVERIFY(levmark.start({QStringLiteral("--mqtt"), broker->url()}));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return broker->retained(QStringLiteral("levmark/relay-box")).value(QStringLiteral("levmark/relay-box/online"))
                         == "online";
                 },
                 20000),
             qPrintable(levmark.log()));

    // The broker dies and forgets everything (no persistence).
    broker->kill();
    const auto accepted = [http] {
        const HttpAnswer answer = httpGet(http, "/api/status");
        return QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("frames")).toObject().value(
            QStringLiteral("accepted")).toInt();
    };
    // Frames go on while it is away: every one of them is taken.
    const int before = accepted();
    for (int i = 0; i < 100; ++i) {
        QVERIFY(line.write(meterFrame(quint16(30000 + i))));
        QTest::qWait(10);
    }
    QTRY_COMPARE(accepted(), before + 100);
    QVERIFY(levmark.log().contains(QStringLiteral("levmark.broker")));

    broker = std::make_unique<Broker>(folder.path(), port);
    QVERIFY2(broker->start(), qPrintable(broker->log()));
    QMap<QString, QByteArray> topics;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     topics = broker->retained(QStringLiteral("levmark/relay-box"));
                     return topics.size() == 5;
                 },
                 45000),
             qPrintable(levmark.log()));
    QCOMPARE(topics.value(QStringLiteral("levmark/relay-box/online")), QByteArray("online"));
    QCOMPARE(json(topics.value(QStringLiteral("levmark/relay-box/status"))).value(QStringLiteral("frames")).toObject().value(
                 QStringLiteral("accepted")).toInt(),
             before + 100);
}

void TestBroker::levmarkThatDiesLeavesItsLastWill()
{
    QTemporaryDir folder;
    Broker broker(folder.path(), freePort());
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    Levmark levmark(folder.path());
    levmark.settings().setValue(QString::fromLatin1(BrokerSettingsKey::Name), QStringLiteral("doomed"));
    QVERIFY(levmark.start({QStringLiteral("--mqtt"), broker.url()}));
    QTRY_VERIFY_WITH_TIMEOUT(
        broker.retained(QStringLiteral("levmark/doomed")).value(QStringLiteral("levmark/doomed/online")) == "online",
        20000);
    levmark.process.kill();
    QVERIFY(levmark.process.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(
        broker.retained(QStringLiteral("levmark/doomed")).value(QStringLiteral("levmark/doomed/online")) == "offline",
        20000);
}

void TestBroker::wrongPasswordIsNamedNotHammered()
{
    QTemporaryDir folder;
    Broker broker(folder.path(), freePort(), "studio", "right-one");
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    const QString credentials = folder.filePath(QStringLiteral("credentials"));
    {
        QFile file(credentials);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("studio\nwrong-one-4711\n");
    }
    Levmark levmark(folder.path());
    {
        QSettings settings = levmark.settings();
        settings.setValue(QString::fromLatin1(BrokerSettingsKey::Enabled), true);
        settings.setValue(QString::fromLatin1(BrokerSettingsKey::Url), broker.url());
        settings.setValue(QString::fromLatin1(BrokerSettingsKey::CredentialsFile), credentials);
    }
    QVERIFY(levmark.start());
    QTRY_VERIFY_WITH_TIMEOUT(levmark.log().contains(QStringLiteral("not authori")), 20000);
    // It tries again with a growing pause, not in a loop: a handful of tries in 8 s.
    QTest::qWait(8000);
    const int tries = broker.log().count(QStringLiteral("New connection from"));
    QVERIFY2(tries >= 2 && tries <= 6, qPrintable(broker.log()));
    // One line for the refusal, not one per try.
    QCOMPARE(levmark.log().count(QStringLiteral("not authori")), 1);
    QVERIFY(!levmark.log().contains(QStringLiteral("wrong-one-4711")));
}

void TestBroker::missingBrokerShowsAtTheLamp()
{
    // Nobody listens on this port.
    const quint16 port = freePort();
    MainWindow w;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Message broker: .*")));
    w.publishTo(QStringLiteral("mqtt://127.0.0.1:%1").arg(port));
    QVERIFY(w.brokerPublisher());
    QTRY_COMPARE_WITH_TIMEOUT(int(w.brokerPublisher()->state()), int(BrokerPublisher::State::Down), 15000);
    LinkLamp *lamp = MainWindowTestAccess::linkLamp(w);
    QVERIFY2(lamp->toolTip().contains(QStringLiteral("Message broker")), qPrintable(lamp->toolTip()));
    QVERIFY2(lamp->toolTip().contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(lamp->toolTip()));
}

LEVMARK_TEST_MAIN(TestBroker)
#include "tst_broker.moc"
