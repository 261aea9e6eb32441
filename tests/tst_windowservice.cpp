#include "framebuilder.h"
#include "guard.h"
#include "httpclient.h"
#include "hvrdigitalclock.h"
#include "mainwindow.h"
#include "pseudoterminal.h"
#include "servicelimits.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "statusservice.h"
#include "loopback.h"
#include "testsupport.h"
#include "version.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace {

// The TCP sockets this process listens on, from the kernel's tables.
int listeningSockets()
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QLatin1String("socket:[")))
            inodes.insert(target.section(QLatin1Char('['), 1).chopped(1).toLatin1());
    }
    int count = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            // Field 3 is the state (0A: listening), field 9 the inode.
            if (fields.size() > 9 && fields[3] == "0A" && inodes.contains(fields[9]))
                ++count;
        }
    }
    return count;
}

} // namespace

// The status service inside the window: switched on by the settings or the command
// line, fed by the link, the captions and the clock, and never in the window's way.
class TestWindowService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void offByDefaultNothingListens();
    void statusHoldsWhatTheConsoleSent();
    void guardAlarmsReachTheStatus();
    void flappingOverKeepsTheLevelsPace();
    void commandLineAddressWins();
    void busyPortLeavesTheDisplayRunning();
    void clientThatStopsReadingIsDropped();

private:
    void enableInSettings(quint16 port);
};

void TestWindowService::init()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore().clear();
}

void TestWindowService::enableInSettings(quint16 port)
{
    SettingsStore settings;
    settings.setValue(QString::fromLatin1(SettingsKey::HttpEnabled), true);
    settings.setValue(QString::fromLatin1(SettingsKey::HttpPort), port);
}

void TestWindowService::offByDefaultNothingListens()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(!w.statusService() || !w.statusService()->isRunning());
    QCOMPARE(listeningSockets(), 0);
}

void TestWindowService::statusHoldsWhatTheConsoleSent()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    const quint16 port = freeTcpPort();
    enableInSettings(port);
    {
        SettingsStore settings;
        settings.setValue(QString::fromLatin1(SettingsKey::SerialPort), line.slavePath());
        settings.setValue(QString::fromLatin1(SettingsKey::LabelMeter2), QStringLiteral("Studio 2"));
    }
    MainWindow w;
    QVERIFY(w.statusService() && w.statusService()->isRunning());
    QCOMPARE(w.statusService()->boundAddress().toString(), QStringLiteral("127.0.0.1:%1").arg(port));
    QCOMPARE(listeningSockets(), 1);

    // -10, -20, -30, -5, 0 and +3.5 dB.
    QVERIFY(line.write(meterFrame({40000, 30000, 20000, 45000, 50000, 53500})));
    QTRY_COMPARE(w.meterTargets()[5], 3.5);

    QJsonObject status;
    QTRY_VERIFY((status = QJsonDocument::fromJson(httpGet(port, "/api/status").body).object())
                    .value("link").toObject().value("state").toString() == QLatin1String("live"));
    const QJsonArray levels = status.value("levels").toArray();
    const double sent[] = {-10.0, -20.0, -30.0, -5.0, 0.0, 3.5};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(levels[i].toDouble(), sent[i]);
    QCOMPARE(status.value("captions").toArray().at(1).toString(), QStringLiteral("Studio 2"));
    QVERIFY(status.value("link").toObject().value("source").toString().contains(line.slavePath()));
    QCOMPARE(status.value("frames").toObject().value("accepted").toInt(), 1);
    QCOMPARE(status.value("version").toString(), QStringLiteral(LEVMARK_VERSION));
}

// The window's own guard, not a copy: its silence and its overload lamps are served.
void TestWindowService::guardAlarmsReachTheStatus()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    const quint16 port = freeTcpPort();
    enableInSettings(port);
    SettingsStore().setValue(QString::fromLatin1(SettingsKey::SerialPort), line.slavePath());
    ManualClock clock;
    clock.set(1000000);
    MainWindow w(nullptr, clock);
    QVERIFY(w.statusService() && w.statusService()->isRunning());

    // Prog at the floor, CRM at +3.5 dB.
    QVERIFY(line.write(meterFrame({0, 0, 30000, 30000, 50000, 53500})));
    QTRY_COMPARE(w.meterLink()->health().state, LinkHealth::Live);
    clock.advance(w.alarmGuard()->settings().silence[GuardPair::Prog].holdMs);
    w.alarmGuard()->wake();

    QJsonArray pairs;
    QTRY_VERIFY((pairs = QJsonDocument::fromJson(httpGet(port, "/api/status").body).object().value("pairs").toArray())
                    .at(GuardPair::Prog).toObject().value("silence").toBool());
    QCOMPARE(pairs.at(GuardPair::Prog).toObject().value("noLevels").toBool(), false);
    QCOMPARE(pairs.at(GuardPair::Sub).toObject().value("silence").toBool(), false);
    QCOMPARE(pairs.at(GuardPair::Crm).toObject().value("overload").toBool(), true);
    QCOMPARE(pairs.at(GuardPair::Crm).toObject().value("overloadCount").toInt(), 1);
    QCOMPARE(pairs.at(GuardPair::Prog).toObject().value("overload").toBool(), false);
    const QByteArray metrics = httpGet(port, "/metrics").body;
    QVERIFY2(metrics.contains("levmark_silence_alarm{pair=\"prog\"} 1"), metrics.constData());

    // A reset on the window reaches the service at once.
    w.alarmGuard()->resetOverloads();
    QTRY_VERIFY(!QJsonDocument::fromJson(httpGet(port, "/api/status").body)
                     .object().value("pairs").toArray().at(GuardPair::Crm).toObject().value("overload").toBool());
}

// A level that crosses the overload threshold at every other frame counts an over at
// each crossing; the latch goes out at once, the counts only at the levels' pace.
void TestWindowService::flappingOverKeepsTheLevelsPace()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    enableInSettings(freeTcpPort());
    SettingsStore().setValue(QString::fromLatin1(SettingsKey::SerialPort), line.slavePath());
    MainWindow w;
    QVERIFY(w.statusService() && w.statusService()->isRunning());
    QVERIFY(line.write(meterFrame({40000, 40000, 40000, 40000, 40000, 40000})));
    QTRY_COMPARE(w.meterLink()->health().state, LinkHealth::Live);
    // Waited for by value: a busy machine publishes late, never on a schedule.
    QTRY_VERIFY(w.statusService()->board().latest()->state.health.state == LinkHealth::Live
                && w.statusService()->board().latest()->state.levels[0] == -10.0);
    const quint64 before = w.statusService()->board().latest()->sequence;

    // 40 frames in one write: +1 dB and -10 dB on Prog in turn, 20 overs.
    QByteArray burst;
    for (int i = 0; i < 40; ++i) {
        const quint16 prog = i % 2 == 0 ? 51000 : 40000;
        burst += meterFrame({prog, prog, 40000, 40000, 40000, 40000});
    }
    QVERIFY(line.write(burst));
    QTRY_COMPARE(w.alarmGuard()->snapshot().pairs[GuardPair::Prog].overloadCount, 20);
    QTRY_COMPARE_WITH_TIMEOUT(w.statusService()->board().latest()->state.guard.pairs[GuardPair::Prog].overloadCount, 20,
                              10000);

    const auto latest = w.statusService()->board().latest();
    QVERIFY(latest->state.guard.pairs[GuardPair::Prog].overloadLatched);
    // The latch at once, then levels and counts at most once an interval: a handful,
    // not one publication for each of the 20 overs.
    const quint64 published = latest->sequence - before;
    QVERIFY2(published <= 4, qPrintable(QStringLiteral("%1 publications").arg(published)));
}

void TestWindowService::commandLineAddressWins()
{
    const quint16 settingsPort = freeTcpPort();
    enableInSettings(settingsPort);
    ListenAddress address;
    address.address = QHostAddress::LocalHost;
    address.port = freeTcpPort();
    MainWindow w;
    w.serveStatusAt(address);
    QVERIFY(w.statusService() && w.statusService()->isRunning());
    QCOMPARE(w.statusService()->boundAddress(), address);
    QCOMPARE(httpGet(address.port, "/api/status").status, 200);
    QCOMPARE(listeningSockets(), 1);
    QCOMPARE(httpGet(settingsPort, "/api/status").status, 0);
}

void TestWindowService::busyPortLeavesTheDisplayRunning()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    enableInSettings(holder.serverPort());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot listen on .*in use")));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.statusService());
    QVERIFY(!w.statusService()->isRunning());
    QVERIFY(w.statusService()->statusLine().contains(QString::number(holder.serverPort())));
    // The clock goes on.
    auto *clock = w.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    QSignalSpy seconds(clock, &HVRDigitalClock::secondChanged);
    QVERIFY(seconds.wait(2000));
}

void TestWindowService::clientThatStopsReadingIsDropped()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    const quint16 port = freeTcpPort();
    enableInSettings(port);
    SettingsStore().setValue(QString::fromLatin1(SettingsKey::SerialPort), line.slavePath());
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.statusService() && w.statusService()->isRunning());

    // The console at 50 frames a second, levels moving so every update is new.
    QTimer console;
    int frame = 0;
    connect(&console, &QTimer::timeout, [&] {
        line.write(meterFrame(quint16(20000 + (frame++ % 100) * 100)));
    });
    console.start(20);

    // A client with the smallest receive buffer asks for the stream and never reads.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    const int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0);
    const char request[] = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QVERIFY(::write(fd, request, sizeof request - 1) == qint64(sizeof request - 1));
    QTRY_COMPARE(w.statusService()->connectionCount(), 1);

    auto *clock = w.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    QList<int> shown;
    connect(clock, &HVRDigitalClock::secondChanged, [&] { shown.append(clock->shownSecond()); });

    QTRY_COMPARE_WITH_TIMEOUT(w.statusService()->connectionCount(), 0, 30000);
    ::close(fd);

    // Every second showed while the client was being given up on: none skipped.
    QVERIFY(shown.size() >= ServiceLimits::StreamStallSeconds);
    for (int i = 1; i < shown.size(); ++i)
        QCOMPARE((shown[i - 1] + 1) % 60, shown[i]);
    // The others are served as before.
    QCOMPARE(httpGet(port, "/api/status").status, 200);
}

LEVMARK_TEST_MAIN(TestWindowService)
#include "tst_windowservice.moc"
