/*
 * Starts the simulator as a child process, points a MainWindow at it over a pseudo-terminal or
 * UDP, and waits until the six levels it was told to send show up in the window. init() clears the
 * settings before each test, because a test chooses its link by writing settings before it builds
 * the window. The two tests start things in opposite order: the pseudo-terminal's path is known
 * only once the simulator runs, while the UDP port is picked first and given to both sides.
 */
#include "hvrppmmeter.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QProcess>
#include <QSettings>
#include <QUdpSocket>

#include <csignal>

// The console simulator drives a running Levmark, as in a demonstration.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void overPseudoTerminal();
    void overUdp();

private:
    bool startSimulator(const QStringList &arguments);
    void expectLevels(MainWindow &w);

    QProcess simulator;
    const QStringList levels = {QStringLiteral("--levels"), QStringLiteral("-10,-20,-30,-5,0,3.5")};
    // Must match the list after --levels in order and count, as expectLevels() compares meter i
    // with entry i.
    const std::array<double, 6> expected = {-10, -20, -30, -5, 0, 3.5};
};

void TestEndToEnd::initTestCase()
{
#ifndef LEVMARK_SIM_EXECUTABLE
    QSKIP("levmark-sim is not built (tools are switched off)");
#endif
}

void TestEndToEnd::init()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore().clear();
}

void TestEndToEnd::cleanup()
{
    // A failed check leaves its test early with the simulator still running, so it is stopped
    // here: five seconds to end on SIGTERM, then kill().
    if (simulator.state() != QProcess::NotRunning) {
        ::kill(pid_t(simulator.processId()), SIGTERM);
        if (!simulator.waitForFinished(5000))
            simulator.kill();
        simulator.waitForFinished(2000);
    }
}

bool TestEndToEnd::startSimulator(const QStringList &arguments)
{
#ifdef LEVMARK_SIM_EXECUTABLE
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QStringLiteral(LEVMARK_SIM_EXECUTABLE), arguments);
    return simulator.waitForStarted(5000);
#else
    Q_UNUSED(arguments);
    return false;
#endif
}

void TestEndToEnd::expectLevels(MainWindow &w)
{
    // QTRY runs the event loop while it waits, so frames can arrive. The margin lets a level be
    // 0.001 dB off, but not 0.002.
    for (int i = 0; i < 6; ++i)
        QTRY_VERIFY2(qAbs(w.meterTargets()[i] - expected[i]) < 0.0015,
                     qPrintable(QStringLiteral("meter %1 at %2").arg(i).arg(w.meterTargets()[i])));
    const auto meters = MainWindowTestAccess::meters(w);
    for (int i = 0; i < 6; ++i)
        QTRY_VERIFY(qAbs(meters[i]->dBPosition() - expected[i]) < 0.0015);
}

void TestEndToEnd::overPseudoTerminal()
{
    QVERIFY(startSimulator(QStringList{QStringLiteral("--pty"), QStringLiteral("--rate"), QStringLiteral("100")}
                           + levels));
    QTRY_VERIFY(simulator.canReadLine());
    const QString line = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    const QString prefix = QStringLiteral("levmark-sim: pseudo-terminal ");
    QVERIFY2(line.startsWith(prefix), qPrintable(line));
    const QString path = line.mid(prefix.size());

    SettingsStore().setValue(QString::fromLatin1(SettingsKey::SerialPort), path);
    MainWindow w;
    QVERIFY(MainWindowTestAccess::serialPort(w)->isOpen());
    expectLevels(w);
}

void TestEndToEnd::overUdp()
{
    quint16 port;
    {
        // Port 0 lets the system pick a free port. The socket closes at the end of the block, so
        // the number can be bound again.
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
    }
    SettingsStore settings;
    settings.setValue(QString::fromLatin1(SettingsKey::UseUdp), true);
    settings.setValue(QString::fromLatin1(SettingsKey::IsServer), false);
    settings.setValue(QString::fromLatin1(SettingsKey::ClientHost), QStringLiteral("127.0.0.1"));
    settings.setValue(QString::fromLatin1(SettingsKey::ClientPort), QString::number(port));
    settings.sync();
    MainWindow w;
    QVERIFY(startSimulator(QStringList{QStringLiteral("--udp"), QStringLiteral("127.0.0.1:%1").arg(port)}
                           + levels));
    expectLevels(w);
}

LEVMARK_TEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
