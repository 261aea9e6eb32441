#include "framebuilder.h"
#include "pseudoterminal.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>

// The real program at 50 frames a second: a line per input notification would flood
// the journal, so those lines are written only when asked for.
class TestDiagnostics : public QObject
{
    Q_OBJECT

private slots:
    void perInputLines_data();
    void perInputLines();
};

void TestDiagnostics::perInputLines_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("written");

    const QString enabled = QStringLiteral("levmark.link.data.debug=true");
    QTest::newRow("regression: serial, a line per read by default") << false << QString() << QByteArray("data arrived.. ") << false;
    QTest::newRow("serial, enabled") << false << enabled << QByteArray("data arrived.. ") << true;
    QTest::newRow("UDP client, by default") << true << QString() << QByteArray("udpReceive") << false;
    QTest::newRow("UDP client, enabled") << true << enabled << QByteArray("udpReceive") << true;
}

void TestDiagnostics::perInputLines()
{
    QFETCH(bool, udp);
    QFETCH(QString, rules);
    QFETCH(QByteArray, line);
    QFETCH(bool, written);
    using namespace SettingsKey;

    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    PseudoTerminal console;
    QVERIFY(console.isValid());
    quint16 port = 0;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
    }
    {
        SettingsStore settings(configHome.filePath(QString::fromLatin1(AppIdentity::OrganizationName)
                                               + QLatin1Char('/') + QString::fromLatin1(AppIdentity::ApplicationName)
                                               + QStringLiteral(".conf")),
                           QSettings::IniFormat);
        settings.setValue(UseUdp, udp);
        settings.setValue(IsServer, false);
        settings.setValue(SerialPort, console.slavePath());
        settings.setValue(ClientHost, QStringLiteral("127.0.0.1"));
        settings.setValue(ClientPort, QString::number(port));
        settings.sync();
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    environment.remove(QStringLiteral("QT_LOGGING_CONF"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    if (rules.isEmpty())
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    else
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);

    QProcess levmark;
    levmark.setProcessEnvironment(environment);
    QByteArray diagnostics;
    connect(&levmark, &QProcess::readyReadStandardError, this,
            [&] { diagnostics += levmark.readAllStandardError(); });
    levmark.start(QStringLiteral(LEVMARK_EXECUTABLE), QStringList());
    QVERIFY2(levmark.waitForStarted(), qPrintable(levmark.errorString()));

    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    QTimer consoleFeed;
    connect(&consoleFeed, &QTimer::timeout, [&] {
        const QByteArray frame = meterFrame(0xC350);
        if (udp)
            sender.writeDatagram(frame, QHostAddress::LocalHost, port);
        else
            console.write(frame);
    });
    consoleFeed.start(20);

    // The health line says when frames are being taken; a second of them follows.
    // Generous bounds against a hang, not speed limits.
    const bool live = QTest::qWaitFor(
        [&] { return diagnostics.contains("levmark.link: Live") || levmark.state() == QProcess::NotRunning; }, 60000);
    QVERIFY2(live && levmark.state() == QProcess::Running, diagnostics.constData());
    QTest::qWait(1000);
    consoleFeed.stop();

    QCOMPARE(::kill(pid_t(levmark.processId()), SIGTERM), 0);
    QVERIFY(levmark.waitForFinished(30000));
    diagnostics += levmark.readAllStandardError();

    QVERIFY2(diagnostics.contains(line) == written, diagnostics.constData());
    if (written)
        QVERIFY2(diagnostics.count(line) >= 25, diagnostics.constData());
}

LEVMARK_TEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
