#include "framebuilder.h"
#include "pseudoterminal.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <sys/types.h>

// The real program, stopped by a signal as a service manager or a terminal would,
// must end as on a normal close and write its settings.

namespace {

const QStringList AllKeys = [] {
    using namespace SettingsKey;
    QStringList keys{IsServer,    UseUdp,      SerialPort,  ServerHost,    ServerPort, ClientHost,
                     ClientPort,  LabelMeter1, LabelMeter2, LabelMeter3, CurrentScreen, Geometry};
    keys.sort();
    return keys;
}();

// The program's settings file under this XDG_CONFIG_HOME.
QString storeIn(const QTemporaryDir &configHome)
{
    return configHome.filePath(QString::fromLatin1(AppIdentity::OrganizationName) + QLatin1Char('/')
                               + QString::fromLatin1(AppIdentity::ApplicationName) + QStringLiteral(".conf"));
}

} // namespace

class TestShutdown : public QObject
{
    Q_OBJECT

private slots:
    void signalWritesSettings_data();
    void signalWritesSettings();
    void audioMarkNeverReachesTheStore();

private:
    void runUntilSignal(const QString &configHome, PseudoTerminal &console, int signalNumber);
};

// Starts the real program on these settings, waits until it reads the console, and
// ends it with the signal; it must end cleanly.
void TestShutdown::runUntilSignal(const QString &configHome, PseudoTerminal &console, int signalNumber)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // The debug line below must reach our pipe, not a system log.
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("levmark.link.data.debug=true"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));

    QProcess levmark;
    levmark.setProcessEnvironment(environment);
    QByteArray diagnostics;
    connect(&levmark, &QProcess::readyReadStandardError, this,
            [&] { diagnostics += levmark.readAllStandardError(); });
    levmark.start(QStringLiteral(LEVMARK_EXECUTABLE), QStringList());
    QVERIFY2(levmark.waitForStarted(), qPrintable(levmark.errorString()));

    // The handlers are in place before the event loop runs, and serial input is read
    // only inside it: once a frame has arrived, the signal cannot come too early.
    // Frames go out slowly so the line never fills if the program is slow to start.
    QTimer consoleFeed;
    connect(&consoleFeed, &QTimer::timeout, [&] { console.write(meterFrame(0xC350)); });
    console.write(meterFrame(0xC350));
    consoleFeed.start(500);
    // Generous bounds against a hang, not speed limits.
    const bool reading = QTest::qWaitFor(
        [&] { return diagnostics.contains("data arrived.. ") || levmark.state() == QProcess::NotRunning; }, 60000);
    consoleFeed.stop();
    QVERIFY2(reading && levmark.state() == QProcess::Running, diagnostics.constData());

    QCOMPARE(::kill(pid_t(levmark.processId()), signalNumber), 0);
    const bool ended = levmark.waitForFinished(30000);
    diagnostics += levmark.readAllStandardError();
    QVERIFY2(ended, qPrintable(QStringLiteral("still running after the signal:\n") + QString::fromLocal8Bit(diagnostics)));
    QVERIFY2(levmark.exitStatus() == QProcess::NormalExit, diagnostics.constData());
    QVERIFY2(levmark.exitCode() == 0, diagnostics.constData());
}

// A pair fed from audio draws a mark before its caption; three starts and ends later
// the stored caption is still the operator's alone (it gained a mark at every start).
void TestShutdown::audioMarkNeverReachesTheStore()
{
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    const QString file = storeIn(configHome);
    PseudoTerminal console;
    QVERIFY(console.isValid());
    {
        SettingsStore settings(file, QSettings::IniFormat);
        settings.setValue(SettingsKey::SerialPort, console.slavePath());
        settings.setValue(SettingsKey::LabelMeter1, QStringLiteral("Studio PGM"));
        settings.setValue(QStringLiteral("prog_source"), QStringLiteral("audio"));
        settings.sync();
    }
    for (int start = 0; start < 3; ++start) {
        runUntilSignal(configHome.path(), console, SIGTERM);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(SettingsStore(file, QSettings::IniFormat).value(SettingsKey::LabelMeter1).toString(),
                 QStringLiteral("Studio PGM"));
    }
}

void TestShutdown::signalWritesSettings_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QStringList>("storedCaptions");
    QTest::addColumn<QStringList>("writtenCaptions");

    const QStringList defaults{QStringLiteral("Prog"), QStringLiteral("Sub"), QStringLiteral("CRM")};
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringList() << defaults;
    QTest::newRow("SIGINT") << int(SIGINT) << QStringList() << defaults;
    QTest::newRow("SIGHUP") << int(SIGHUP) << QStringList() << defaults;
    const QStringList renamed{QStringLiteral("Studio A"), QString(), QStringLiteral("Booth")};
    QTest::newRow("SIGTERM, stored captions") << int(SIGTERM) << renamed << renamed;
}

void TestShutdown::signalWritesSettings()
{
    QFETCH(int, signalNumber);
    QFETCH(QStringList, storedCaptions);
    QFETCH(QStringList, writtenCaptions);
    using namespace SettingsKey;

    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    const QString file = storeIn(configHome);
    PseudoTerminal console;
    QVERIFY(console.isValid());

    // UDP stays off: the program reads the pseudo-terminal and sends nothing.
    const QVariantHash stored{{IsServer, true},
                              {UseUdp, false},
                              {SerialPort, console.slavePath()},
                              {ServerHost, QStringLiteral("198.51.100.1")},
                              {ServerPort, QStringLiteral("47820")},
                              {ClientHost, QStringLiteral("198.51.100.2")},
                              {ClientPort, QStringLiteral("47821")}};
    {
        SettingsStore settings(file, QSettings::IniFormat);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            settings.setValue(it.key(), it.value());
        const char *const captionKeys[] = {LabelMeter1, LabelMeter2, LabelMeter3};
        for (int i = 0; i < storedCaptions.size(); ++i)
            settings.setValue(captionKeys[i], storedCaptions[i]);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }

    runUntilSignal(configHome.path(), console, signalNumber);
    if (QTest::currentTestFailed())
        return;

    SettingsStore written(file, QSettings::IniFormat);
    QCOMPARE(written.status(), QSettings::NoError);
    QStringList keys = written.allKeys();
    keys.sort();
    QCOMPARE(keys, AllKeys);
    QCOMPARE(written.value(IsServer).toBool(), true);
    QCOMPARE(written.value(UseUdp).toBool(), false);
    for (const char *key : {SerialPort, ServerHost, ServerPort, ClientHost, ClientPort})
        QCOMPARE(written.value(key).toString(), stored.value(key).toString());
    QCOMPARE(written.value(LabelMeter1).toString(), writtenCaptions[0]);
    QCOMPARE(written.value(LabelMeter2).toString(), writtenCaptions[1]);
    QCOMPARE(written.value(LabelMeter3).toString(), writtenCaptions[2]);
    QCOMPARE(written.value(CurrentScreen).toInt(), 0);
    const QByteArray geometry = written.value(Geometry).toByteArray();
    QVERIFY(!geometry.isEmpty());
    QWidget restored;
    QVERIFY(restored.restoreGeometry(geometry));
}

LEVMARK_TEST_MAIN(TestShutdown)
#include "tst_shutdown.moc"
