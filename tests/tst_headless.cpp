// levmark --headless as the box beside the console runs it: no display at all, its
// settings and event log where systemd names them, readiness and watchdog on a
// notification socket of the test's own, frames from a pseudo-terminal, the status
// service live, the relay in a private network, SIGTERM and SIGHUP, and the unit
// as systemd-analyze reads it.

#include "framebuilder.h"
#include "headlessrun.h"
#include "httpclient.h"
#include "privatenetwork.h"
#include "pseudoterminal.h"
#include "settingskeys.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char OuterNamespaceVariable[] = "LEVMARK_HEADLESS_OUTER_NETNS";
constexpr char FarNamespaceVariable[] = "LEVMARK_HEADLESS_FAR_NETNS";
constexpr char ServerLink[] = "lvmhead0";
constexpr char FarLink[] = "lvmhead1";
constexpr char ServerAddress[] = "198.51.100.1";
constexpr char FarAddress[] = "198.51.100.2";
constexpr quint16 RelayPort = 47812;

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

QJsonObject status(quint16 port)
{
    const HttpAnswer answer = httpGet(port, "/api/status");
    return answer.status == 200 ? QJsonDocument::fromJson(answer.body).object() : QJsonObject();
}

// A settings file with a caption and the status service, and an entry Qt would throw
// on (a list that claims two billion items) when asked.
QByteArray settingsText(quint16 port, bool unsafe)
{
    QByteArray text = "[General]\nlabelMeter1=Air\nhttp_enabled=true\nhttp_port=" + QByteArray::number(port) + "\n";
    if (unsafe)
        text += "geometry=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n";
    return text;
}

QByteArray oversized()
{
    QByteArray text = "[General]\n";
    while (text.size() <= 2 * 1024 * 1024)
        text += "labelMeter1=Big\n";
    return text;
}

// What a folder holds, and each file's bytes: nothing in it may be renamed or written.
QMap<QString, QByteArray> folderContents(const QString &path)
{
    QMap<QString, QByteArray> contents;
    const QDir folder(path);
    for (const QFileInfo &entry : folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QFile file(entry.filePath());
        contents.insert(entry.fileName(), entry.isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : "(folder)");
    }
    return contents;
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runsWithoutADisplay();
    void sighupReadsTheSettingsAgain();
    void reloadKeepsTheRunningSettingsWhenTheFileCannotBeRead_data();
    void reloadKeepsTheRunningSettingsWhenTheFileCannotBeRead();
    void startLeavesTheSettingsFileAsItIs_data();
    void startLeavesTheSettingsFileAsItIs();
    void relaysInAPrivateNetwork();
    void unitVerifies();

private:
    bool enterPrivateNetwork();

    QTemporaryDir scratch;
    PrivateNetwork network{OuterNamespaceVariable,
                           {FarNamespaceVariable},
                           vethPairScript(ServerLink, FarLink, ServerAddress, FarAddress, FarNamespaceVariable,
                                          PrivateNetwork::SetupFailed)};
    int farNamespace = -1;
};

void TestHeadless::initTestCase()
{
    QVERIFY(scratch.isValid());
    if (network.inside()) {
        farNamespace = ::open(qgetenv(FarNamespaceVariable).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY2(farNamespace >= 0, "the far end's namespace is not there");
        return;
    }
    QVERIFY(network.probe(QStringLiteral("cannot make a private network namespace with a veth pair here "
                                         "(needs root or CAP_SYS_ADMIN, and veth support): ")));
}

void TestHeadless::runsWithoutADisplay()
{
    if (network.inside())
        QSKIP("runs outside the private network");
    PseudoTerminal line;
    QVERIFY(line.isValid());
    const quint16 port = freePort();
    Headless headless;
    {
        QSettings settings = headless.settings();
        settings.setValue(QString::fromLatin1(SettingsKey::SerialPort), line.slavePath());
        settings.setValue(QString::fromLatin1(SettingsKey::HttpEnabled), true);
        settings.setValue(QString::fromLatin1(SettingsKey::HttpPort), port);
        settings.setValue(QString::fromLatin1(SettingsKey::LabelMeter3), QStringLiteral("Studio 2"));
    }
    NotifySocket notify(scratch.filePath(QStringLiteral("notify-1")));
    QVERIFY(notify.isValid());
    QVERIFY(headless.start(notify.path()));

    QTRY_VERIFY_WITH_TIMEOUT(notify.count(QStringLiteral("READY=1")) == 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(notify.count(QStringLiteral("WATCHDOG=1")) >= 3, 10000);

    // Levels live; CRM goes over and its lamp latches.
    const QByteArray frame = meterFrame({40000, 30000, 20000, 45000, 50000, 53500});
    QTRY_VERIFY_WITH_TIMEOUT(line.write(frame) && status(port).value("link").toObject().value("state") == "live",
                             10000);
    const QJsonObject now = status(port);
    QCOMPARE(now.value("levels").toArray().at(0).toDouble(), -10.0);
    QCOMPARE(now.value("levels").toArray().at(5).toDouble(), 3.5);
    QCOMPARE(now.value("captions").toArray().at(2).toString(), QStringLiteral("Studio 2"));
    QTRY_VERIFY_WITH_TIMEOUT(status(port).value("pairs").toArray().at(2).toObject().value("overload").toBool(), 5000);

    headless.signal(SIGTERM);
    QVERIFY(headless.process.waitForFinished(15000));
    const QString output = headless.output();
    QVERIFY2(headless.process.exitStatus() == QProcess::NormalExit && headless.process.exitCode() == 0,
             qPrintable(output));
    QTRY_COMPARE(notify.count(QStringLiteral("STOPPING=1")), 1);
    // Lines go out with their category.
    QVERIFY2(output.contains(QStringLiteral("levmark.headless: ")), qPrintable(output));

    QFile log(headless.eventLog());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.filter(QStringLiteral(",program start,")).size() == 1, qPrintable(lines.join('\n')));
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral(",over[a-z ]*,(CRM|crm)"))).size() >= 1,
             qPrintable(lines.join('\n')));
    QVERIFY2(lines.last().contains(QStringLiteral(",program stop,")), qPrintable(lines.join('\n')));
}

void TestHeadless::sighupReadsTheSettingsAgain()
{
    if (network.inside())
        QSKIP("runs outside the private network");
    const quint16 port = freePort();
    Headless headless;
    {
        QSettings settings = headless.settings();
        settings.setValue(QString::fromLatin1(SettingsKey::HttpEnabled), true);
        settings.setValue(QString::fromLatin1(SettingsKey::HttpPort), port);
    }
    NotifySocket notify(scratch.filePath(QStringLiteral("notify-2")));
    QVERIFY(notify.isValid());
    QVERIFY(headless.start(notify.path()));
    QTRY_VERIFY_WITH_TIMEOUT(notify.count(QStringLiteral("READY=1")) == 1, 20000);
    QCOMPARE(status(port).value("captions").toArray().at(0).toString(), QStringLiteral("Prog"));

    headless.settings().setValue(QString::fromLatin1(SettingsKey::LabelMeter1), QStringLiteral("Air"));
    headless.signal(SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(notify.count(QStringLiteral("READY=1")) == 2, 10000);
    QVERIFY(notify.messages.indexOf(QStringLiteral("RELOADING=1")) > notify.messages.indexOf(QStringLiteral("READY=1")));
    QCOMPARE(status(port).value("captions").toArray().at(0).toString(), QStringLiteral("Air"));
    // Still running: the signal reloaded, it did not end the program.
    QCOMPARE(headless.process.state(), QProcess::Running);

    headless.signal(SIGTERM);
    QVERIFY(headless.process.waitForFinished(15000));
    QCOMPARE(headless.process.exitCode(), 0);
}

void TestHeadless::reloadKeepsTheRunningSettingsWhenTheFileCannotBeRead_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "missing" << QByteArray() << "does not exist";
    QTest::newRow("a folder in its place") << "folder" << QByteArray() << "no file";
    QTest::newRow("bytes, not text") << "file" << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\0garbage=1\n", 21) << "NUL bytes";
    QTest::newRow("text, no settings") << "file" << QByteArray("{\"labelMeter1\": \"JSON\"}\n") << "line 1 is neither";
    QTest::newRow("over a megabyte") << "file" << oversized() << "over 1048576 bytes";
    QTest::newRow("a value Qt cannot read") << "file" << settingsText(1, true) << "geometry cannot be read safely";
}

void TestHeadless::reloadKeepsTheRunningSettingsWhenTheFileCannotBeRead()
{
    if (network.inside())
        QSKIP("runs outside the private network");
    QFETCH(QString, what);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const quint16 port = freePort();
    Headless headless;
    {
        QVERIFY(QDir().mkpath(QFileInfo(headless.settingsFile()).absolutePath()));
        QFile file(headless.settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settingsText(port, false));
    }
    NotifySocket notify(scratch.filePath(QStringLiteral("notify-keep-%1").arg(QTest::currentDataTag())));
    QVERIFY(notify.isValid());
    QVERIFY(headless.start(notify.path()));
    QTRY_VERIFY_WITH_TIMEOUT(notify.count(QStringLiteral("READY=1")) == 1, 20000);
    QCOMPARE(status(port).value("captions").toArray().at(0).toString(), QStringLiteral("Air"));

    QVERIFY(QFile::remove(headless.settingsFile()));
    if (what == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(headless.settingsFile()));
    } else if (what == QLatin1String("file")) {
        QFile file(headless.settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }
    const QString folder = QFileInfo(headless.settingsFile()).absolutePath();
    const QMap<QString, QByteArray> before = folderContents(folder);
    QString output = headless.output();
    headless.signal(SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(notify.count(QStringLiteral("READY=1")) == 2, 10000);

    // The caption and the status service it was running with stay.
    QCOMPARE(status(port).value("captions").toArray().at(0).toString(), QStringLiteral("Air"));
    output += headless.output();
    const QStringList warnings = output.split(QLatin1Char('\n')).filter(QStringLiteral("cannot be read"));
    QVERIFY2(warnings.size() == 1, qPrintable(output));
    QVERIFY2(warnings.first().contains(headless.settingsFile()) && warnings.first().contains(reason),
             qPrintable(warnings.first()));
    QCOMPARE(folderContents(folder), before);

    headless.signal(SIGTERM);
    QVERIFY(headless.process.waitForFinished(15000));
    QCOMPARE(headless.process.exitCode(), 0);
    QCOMPARE(folderContents(folder), before);
}

void TestHeadless::startLeavesTheSettingsFileAsItIs_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("serves");

    QTest::newRow("a value Qt cannot read") << settingsText(0, true) << true;
    QTest::newRow("over a megabyte") << oversized() << false;
}

void TestHeadless::startLeavesTheSettingsFileAsItIs()
{
    if (network.inside())
        QSKIP("runs outside the private network");
    QFETCH(QByteArray, content);
    QFETCH(bool, serves);
    const quint16 port = freePort();
    Headless headless;
    const QString folder = QFileInfo(headless.settingsFile()).absolutePath();
    {
        QVERIFY(QDir().mkpath(folder));
        QFile file(headless.settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.replace("http_port=0", "http_port=" + QByteArray::number(port)));
    }
    const QMap<QString, QByteArray> before = folderContents(folder);
    NotifySocket notify(scratch.filePath(QStringLiteral("notify-start-%1").arg(QTest::currentDataTag())));
    QVERIFY(notify.isValid());
    QVERIFY(headless.start(notify.path()));
    QTRY_VERIFY_WITH_TIMEOUT(notify.count(QStringLiteral("READY=1")) == 1, 20000);
    // What can be read of it applies.
    if (serves)
        QCOMPARE(status(port).value("captions").toArray().at(0).toString(), QStringLiteral("Air"));
    headless.signal(SIGTERM);
    QVERIFY(headless.process.waitForFinished(15000));
    QCOMPARE(headless.process.exitCode(), 0);
    QCOMPARE(folderContents(folder), before);
}

bool TestHeadless::enterPrivateNetwork()
{
    if (!network.inside()) {
        network.runCurrentTest(metaObject()->className());
        return false;
    }
    const QByteArray outer = network.outerNamespace();
    const QByteArray server = networkNamespaceId();
    NamespaceSwitch atFarEnd(farNamespace);
    const QByteArray far = networkNamespaceId();
    if (server.isEmpty() || server == outer || !atFarEnd.ok() || far == outer || far == server) {
        QTest::qFail("refusing to broadcast: not inside the private network this test made", __FILE__, __LINE__);
        return false;
    }
    return true;
}

void TestHeadless::relaysInAPrivateNetwork()
{
    if (!network.unavailable().isEmpty())
        QSKIP(qPrintable(network.unavailable()));
    if (!enterPrivateNetwork())
        return;

    QUdpSocket capture;
    {
        NamespaceSwitch atFarEnd(farNamespace);
        QVERIFY(atFarEnd.ok());
        QVERIFY(capture.bind(QHostAddress::AnyIPv4, RelayPort, QAbstractSocket::ShareAddress));
    }
    QList<QByteArray> received;
    connect(&capture, &QUdpSocket::readyRead, [&] {
        while (capture.hasPendingDatagrams())
            received << capture.receiveDatagram().data();
    });

    PseudoTerminal line;
    QVERIFY(line.isValid());
    Headless headless;
    {
        using namespace SettingsKey;
        QSettings settings = headless.settings();
        settings.setValue(QString::fromLatin1(SerialPort), line.slavePath());
        settings.setValue(QString::fromLatin1(UseUdp), true);
        settings.setValue(QString::fromLatin1(IsServer), true);
        settings.setValue(QString::fromLatin1(ServerHost), QString::fromLatin1(ServerAddress));
        settings.setValue(QString::fromLatin1(ServerPort), QString::number(RelayPort));
    }
    NotifySocket notify(scratch.filePath(QStringLiteral("notify-3")));
    QVERIFY(notify.isValid());
    QVERIFY(headless.start(notify.path()));
    QTRY_VERIFY_WITH_TIMEOUT(notify.count(QStringLiteral("READY=1")) == 1, 20000);

    const QByteArray a = meterFrame({1, 2, 3, 4, 5, 6});
    const QByteArray b = meterFrame(0xC350);
    QTRY_VERIFY_WITH_TIMEOUT(line.write(a) && received.contains(a), 10000);
    QVERIFY(line.write(b));
    QTRY_VERIFY_WITH_TIMEOUT(received.contains(b), 5000);
    QCOMPARE(received.last(), b);

    headless.signal(SIGTERM);
    QVERIFY(headless.process.waitForFinished(15000));
    QCOMPARE(headless.process.exitCode(), 0);
}

void TestHeadless::unitVerifies()
{
    if (network.inside())
        QSKIP("runs outside the private network");
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed (scripts/install-deps.sh --test installs it)");
    QFile built(qEnvironmentVariable("LEVMARK_BINARY_DIR") + QStringLiteral("/systemd/levmark.service"));
    QVERIFY2(built.open(QIODevice::ReadOnly), qPrintable(built.fileName()));
    QString unit = QString::fromUtf8(built.readAll());
    // As installed, but with the program of this build where the package puts it.
    const QRegularExpression execStart(QStringLiteral("^ExecStart=\\S+/levmark --headless$"),
                                       QRegularExpression::MultilineOption);
    QVERIFY(unit.contains(execStart));
    unit.replace(execStart, QStringLiteral("ExecStart=%1 --headless").arg(QStringLiteral(LEVMARK_EXECUTABLE)));
    for (const char *needed : {"Type=notify", "WatchdogSec=", "User=levmark", "SupplementaryGroups=dialout",
                               "ProtectSystem=strict", "ProtectHome=yes", "NoNewPrivileges=yes", "PrivateTmp=yes",
                               "StateDirectory=levmark", "ConfigurationDirectory=levmark", "ExecReload="})
        QVERIFY2(unit.contains(QLatin1String(needed)), needed);

    const QString path = scratch.filePath(QStringLiteral("levmark.service"));
    QFile copy(path);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(unit.toUtf8());
    copy.close();
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), path});
    QVERIFY(verify.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(verify.readAll());
    QVERIFY2(verify.exitCode() == 0 && said.trimmed().isEmpty(), qPrintable(said));
}

LEVMARK_TEST_MAIN(TestHeadless)
#include "tst_headless.moc"
