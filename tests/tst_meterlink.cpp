#include "framebuilder.h"
#include "loopback.h"
#include "linklog.h"
#include "meterlink.h"
#include "pseudoterminal.h"
#include "serialdevice.h"
#include "settingskeys.h"
#include "testsupport.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(MeterLink::Levels)

// The link on its own, without a window: health through a real pseudo-terminal and
// UDP on loopback. Nothing here relays a frame: a server link is only ever given a
// line that stays quiet, as its relay would broadcast in the machine's network.

namespace {

const QString Live = LinkHealth::stateName(LinkHealth::Live);
const QString Silent = LinkHealth::stateName(LinkHealth::Silent);
const QString Down = LinkHealth::stateName(LinkHealth::Down);

QString stateOf(const MeterLink &link)
{
    return LinkHealth::stateName(link.health().state);
}

// What a link says is wrong: a relay's trouble is the relay's own and leaves the state
// to the serial line; a client's is the link's.
QString troubleOf(const MeterLink &link, bool relay)
{
    return relay ? link.health().relayProblem : link.health().reason;
}

// The state a link with that trouble is in: a relay's quiet line is silent, a client
// cannot receive.
QString stateWithTrouble(bool relay)
{
    return relay ? Silent : Down;
}

LinkSettings serialLink(const QString &port)
{
    LinkSettings s;
    s.serialPortName = port;
    return s;
}

LinkSettings clientLink(const QString &host, quint16 port)
{
    LinkSettings s;
    s.useUdp = true;
    s.clientHost = host;
    s.clientPort = QString::number(port);
    return s;
}

LinkSettings serverLink(const QString &serialPort, const QString &host, quint16 port)
{
    LinkSettings s;
    s.useUdp = true;
    s.isServer = true;
    s.serialPortName = serialPort;
    s.serverHost = host;
    s.serverPort = QString::number(port);
    return s;
}

// Holds a UDP port the way another program would: without address reuse.
bool holdPort(QUdpSocket &holder, const QHostAddress &address, quint16 port = 0)
{
    return holder.bind(address, port, QAbstractSocket::DontShareAddress);
}

qint64 processCpuNs()
{
    timespec t = {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A real idle event loop: waits in the kernel, unlike QTest::qWait, which polls.
void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Everything written to the Qt message handlers while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        active = this;
        previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        active = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines(const char *category, QtMsgType type) const
    {
        QStringList found;
        for (const Line &line : captured) {
            if (line.category == QLatin1String(category) && line.type == type)
                found << line.text;
        }
        return found;
    }

private:
    struct Line
    {
        QString category;
        QtMsgType type;
        QString text;
    };

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        active->captured.append({category, type, text});
        // A burst of frames would bury the test's own output.
        if (category != QLatin1String(lcLinkData().categoryName()))
            active->previous(type, context, text);
    }

    static inline LogCapture *active = nullptr;
    QtMessageHandler previous = nullptr;
    QList<Line> captured;
};

// Filter rules last for the process: every test that sets them puts them back.
class ScopedFilterRules
{
public:
    explicit ScopedFilterRules(const QString &rules) { QLoggingCategory::setFilterRules(rules); }
    ~ScopedFilterRules() { QLoggingCategory::setFilterRules(QString()); }
};

// While it lives, this process opens terminals as the service's user would: without
// CAP_SYS_ADMIN, which lets root past a line's exclusive mode.
class WithoutAdminCapability
{
public:
    WithoutAdminCapability()
    {
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
        dropped = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~WithoutAdminCapability()
    {
        if (dropped)
            ::syscall(SYS_capset, &header, saved);
    }
    WithoutAdminCapability(const WithoutAdminCapability &) = delete;
    WithoutAdminCapability &operator=(const WithoutAdminCapability &) = delete;

private:
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
    bool dropped = false;
};

// The line's exclusive mode (TIOCEXCL), asked on a look of root's own; -1 when unknown.
int exclusiveMode(const QString &device)
{
    const int line = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0)
        return -1;
    int exclusive = -1;
    if (::ioctl(line, TIOCGEXCL, &exclusive) != 0)
        exclusive = -1;
    ::close(line);
    return exclusive;
}

} // namespace

class TestMeterLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<MeterLink::Levels>(); }

    void serialLiveThenSilent();
    void serialPortUnusable_data();
    void serialPortUnusable();
    void notATerminalIsRefused_data();
    void notATerminalIsRefused();
    void lostPortIsDownAndIdle_data();
    void lostPortIsDownAndIdle();
    void terminalAtThePathComesBack_data();
    void terminalAtThePathComesBack();
    void reopeningStartsAfresh_data();
    void reopeningStartsAfresh();
    void portOfAKilledLevmarkReopens();

    void udpClientPortTaken();
    void udpRelayCannotBind_data();
    void udpRelayCannotBind();
    void relayHostThatIsNoAddressMeansAnyCard_data();
    void relayHostThatIsNoAddressMeansAnyCard();
    void udpClientFrames_data();
    void udpClientFrames();
    void udpClientHostUnusable_data();
    void udpClientHostUnusable();
    void udpPortAboveRange_data();
    void udpPortAboveRange();
    void udpBindComesBackByItself_data();
    void udpBindComesBackByItself();
    void udpOffStopsTheRetry();
    void multicastSettingsUnusable_data();
    void multicastSettingsUnusable();
    void framesCounted();

    void oneChangePerBurst_data();
    void oneChangePerBurst();
    void dataLines_data();
    void dataLines();
};

void TestMeterLink::serialLiveThenSilent()
{
    PseudoTerminal console;
    QVERIFY(console.isValid());
    MeterLink link;
    // Started just before the link notes each frame, so it never runs short.
    QElapsedTimer sinceFrame;
    connect(&link, &MeterLink::levelsReceived, [&] { sinceFrame.start(); });
    qint64 silentAfterMs = -1;
    QString stateAtFirstLevels;
    connect(&link, &MeterLink::healthChanged, [&](const LinkHealth &h) {
        if (h.state == LinkHealth::Silent && sinceFrame.isValid())
            silentAfterMs = sinceFrame.elapsed();
    });
    QSignalSpy levels(&link, &MeterLink::levelsReceived);
    link.open(serialLink(console.slavePath()));
    QCOMPARE(stateOf(link), Silent);
    QVERIFY(link.health().source.contains(console.slavePath()));
    QSignalSpy changes(&link, &MeterLink::healthChanged);

    QVERIFY(console.write(meterFrame(0xC350)));
    QVERIFY(levels.wait());
    // Live in the same notification that delivered the first levels.
    QCOMPARE(stateOf(link), Live);
    QVERIFY(link.health().reason.isEmpty());

    // Frames that keep coming keep it live.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(console.write(meterFrame(quint16(1000 * i))));
        QVERIFY(levels.wait());
    }
    QCOMPARE(stateOf(link), Live);

    QTRY_COMPARE_WITH_TIMEOUT(stateOf(link), Silent, MeterLink::SilenceMs + 5000);
    QVERIFY2(silentAfterMs >= MeterLink::SilenceMs, qPrintable(QString::number(silentAfterMs)));
    QVERIFY(!link.health().reason.isEmpty());
    QCOMPARE(changes.size(), 2);

    // And back, at the next frame.
    QVERIFY(console.write(meterFrame(0)));
    QVERIFY(levels.wait());
    QCOMPARE(stateOf(link), Live);
}

// A Levmark killed outright (watchdog abort, kill -9) while the console's end stays open:
// its restart must find the line free, not busy.
void TestMeterLink::portOfAKilledLevmarkReopens()
{
    PseudoTerminal console;
    QVERIFY(console.isValid());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    {
        QSettings settings(home.filePath(QStringLiteral("config/%1/%2.conf")
                                             .arg(QLatin1String(AppIdentity::OrganizationName),
                                                  QLatin1String(AppIdentity::ApplicationName))),
                           QSettings::IniFormat);
        settings.setValue(QLatin1String(SettingsKey::SerialPort), console.slavePath());
    }
    QProcess levmark;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    levmark.setProcessEnvironment(environment);
    levmark.setProcessChannelMode(QProcess::MergedChannels);
    levmark.start(QStringLiteral(LEVMARK_EXECUTABLE), {QStringLiteral("--headless")});
    QVERIFY(levmark.waitForStarted());
    // Its log says when the line is open (the descriptors it inherited are no sign).
    QByteArray said;
    const QByteArray opened = "Silent: serial port " + QFile::encodeName(console.slavePath());
    QTRY_VERIFY_WITH_TIMEOUT((said += levmark.readAll()).contains(opened), 30000);
    ::kill(pid_t(levmark.processId()), SIGKILL);
    QVERIFY(levmark.waitForFinished(30000));

    // Nothing of the killed process stays on the line.
    QCOMPARE(exclusiveMode(console.slavePath()), 0);

    WithoutAdminCapability asTheServiceUser;
    MeterLink restarted;
    QSignalSpy levels(&restarted, &MeterLink::levelsReceived);
    restarted.open(serialLink(console.slavePath()));
    QVERIFY2(restarted.serialPort() && restarted.serialPort()->isOpen(), qPrintable(restarted.health().reason));
    QVERIFY(console.write(meterFrame(0xC350)));
    QVERIFY(levels.wait());
    QCOMPARE(stateOf(restarted), Live);
}

void TestMeterLink::serialPortUnusable_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("path does not exist") << "missing";
    QTest::newRow("held by another link") << "held";
}

void TestMeterLink::serialPortUnusable()
{
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PseudoTerminal console;
    QVERIFY(console.isValid());
    MeterLink holder;
    QString path = dir.filePath(QStringLiteral("ttyUSB0"));
    if (kind == QLatin1String("held")) {
        path = console.slavePath();
        holder.open(serialLink(path));
        QVERIFY(holder.serialPort() && holder.serialPort()->isOpen());
    }

    MeterLink link;
    link.open(serialLink(path));
    QCOMPARE(stateOf(link), Down);
    QVERIFY(link.health().source.contains(path));

    // The reason carries what the port itself says.
    QSerialPort probe(path);
    QVERIFY(!probe.open(QIODevice::ReadWrite));
    const QString portError = probe.errorString();
    QVERIFY(!portError.isEmpty());
    QVERIFY2(link.health().reason.contains(portError), qPrintable(link.health().reason + " / " + portError));
}

void TestMeterLink::notATerminalIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");

    // Each kind is made in a folder of the test's own, which is also the working folder.
    QTest::newRow("regular file (regression: opened for writing)") << "file" << "ttyUSB0";
    QTest::newRow("relative path out of /dev") << "file" << "../../etc/passwd";
    QTest::newRow("symlink to a regular file") << "link to file" << "serial/by-id/usb-console";
    QTest::newRow("folder") << "folder" << "ttyUSB0";
    QTest::newRow("named pipe") << "fifo" << "ttyUSB0";
    QTest::newRow("device that is no terminal") << "null" << "/dev/null";
}

void TestMeterLink::notATerminalIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("dev/serial")));
    const QString home = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("dev/serial"))));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(home); });

    // A bare name is taken under /dev: this test's names are relative paths instead.
    const QString port = name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("../"))
                             ? name
                             : QStringLiteral("./") + name;
    const QString target = QFileInfo(port).absoluteFilePath();
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QString watched = target;
    if (kind == QLatin1String("file")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("link to file")) {
        watched = dir.filePath(QStringLiteral("plain"));
        QFile file(watched);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(watched, target));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(target));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else {
        // Shared with every other program, whose writes a watch would see.
        watched.clear();
    }
    QCOMPARE(serialDeviceLocation(port), port);

    const int watch = watched.isEmpty() ? -1 : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!watched.isEmpty()) {
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(watched).constData(), IN_CLOSE_WRITE) >= 0);
    }
    const auto unwatch = qScopeGuard([&] {
        if (watch >= 0)
            ::close(watch);
    });

    MeterLink link;
    link.open(serialLink(port));
    const LinkHealth refused = link.health();
    const bool portLeftClosed = !link.serialPort();
    // Refused for good: no retry opens it later.
    idleFor(MeterLink::RetryMs + 500);
    QCOMPARE(link.health(), refused);

    if (watch >= 0) {
        char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        QVERIFY2(got < 0 && errno == EAGAIN, "opened for writing");
    }
    QCOMPARE(LinkHealth::stateName(refused.state), Down);
    QVERIFY(refused.source.contains(port));
    QVERIFY2(refused.reason.startsWith(QStringLiteral("not a terminal")), qPrintable(refused.reason));
    QVERIFY(portLeftClosed);
}

void TestMeterLink::lostPortIsDownAndIdle_data()
{
    QTest::addColumn<bool>("framesFirst");
    QTest::addColumn<bool>("lineGone");

    // Before the mend the process used a whole core until it was restarted.
    QTest::newRow("unplugged while live (regression: read spun on the dead line)") << true << false;
    QTest::newRow("unplugged before any frame") << false << false;
    QTest::newRow("unplugged, device node gone") << true << true;
}

void TestMeterLink::lostPortIsDownAndIdle()
{
    QFETCH(bool, framesFirst);
    QFETCH(bool, lineGone);

    PseudoTerminal console;
    QVERIFY(console.isValid());
    // The link opens a name of this test's own: a device number that is given up may
    // go to another program's terminal at once, which a retry must not pick up.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("console"));
    QVERIFY(QFile::link(console.slavePath(), path));
    MeterLink link;
    QSignalSpy titles(&link, &MeterLink::titleChanged);
    QString lostReason;
    connect(&link, &MeterLink::healthChanged, [&](const LinkHealth &h) {
        if (h.state == LinkHealth::Down && lostReason.isEmpty())
            lostReason = h.reason;
    });
    link.open(serialLink(path));
    const QString title = link.title();
    if (framesFirst) {
        QVERIFY(console.write(meterFrame(0xC350)));
        QTRY_COMPARE(stateOf(link), Live);
    }

    console.closeMaster();
    if (lineGone) {
        console.closeSlave();
        QVERIFY(QFile::remove(path));
    }
    const qint64 before = processCpuNs();
    idleFor(5000);
    const qint64 usedMs = (processCpuNs() - before) / 1000000;

    QVERIFY2(usedMs < 50, qPrintable(QStringLiteral("%1 ms of CPU in 5 s").arg(usedMs)));
    QCOMPARE(stateOf(link), Down);
    QVERIFY(!link.health().reason.isEmpty());
    QVERIFY(link.health().source.contains(path));
    // A hang-up reads as end of file and sets no error number; the text that the
    // port held from an earlier call has nothing to do with the loss.
    QVERIFY(!lostReason.isEmpty());
    QVERIFY2(!lostReason.contains(QString::fromLocal8Bit(std::strerror(ENOTTY))), qPrintable(lostReason));
    // Tried again without a new title.
    for (const QList<QVariant> &emitted : qAsConst(titles))
        QCOMPARE(emitted.at(0).toString(), title);
    QCOMPARE(link.title(), title);
}

void TestMeterLink::terminalAtThePathComesBack_data()
{
    QTest::addColumn<bool>("presentAtOpen");
    QTest::addColumn<bool>("lineGone");

    QTest::newRow("missing when the link opens") << false << false;
    QTest::newRow("lost, old device still held elsewhere") << true << false;
    QTest::newRow("lost, old device gone") << true << true;
}

void TestMeterLink::terminalAtThePathComesBack()
{
    QFETCH(bool, presentAtOpen);
    QFETCH(bool, lineGone);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("console"));
    PseudoTerminal first;
    QVERIFY(first.isValid());
    if (presentAtOpen)
        QVERIFY(QFile::link(first.slavePath(), path));

    MeterLink link;
    QSignalSpy levels(&link, &MeterLink::levelsReceived);
    link.open(serialLink(path));
    if (presentAtOpen) {
        QVERIFY(first.write(meterFrame(0xC350)));
        QTRY_COMPARE(stateOf(link), Live);
        first.closeMaster();
        if (lineGone) {
            // Its number may go to another program's terminal: the name goes with it.
            first.closeSlave();
            QVERIFY(QFile::remove(path));
        }
        QTRY_COMPARE(stateOf(link), Down);
    } else {
        QCOMPARE(stateOf(link), Down);
    }

    // The console comes back as a new device behind the same name, swapped in at once.
    PseudoTerminal second;
    QVERIFY(second.isValid());
    const QString staged = dir.filePath(QStringLiteral("console.new"));
    QVERIFY(QFile::link(second.slavePath(), staged));
    QCOMPARE(std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);

    const QByteArray frame = meterFrame({1, 2, 3, 4, 5, 6});
    levels.clear();
    QTimer console;
    connect(&console, &QTimer::timeout, [&] { second.write(frame); });
    console.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(!levels.isEmpty(), 3000);
    console.stop();
    QCOMPARE(levels.last().at(0).value<MeterLink::Levels>(), MeterFrame::decodeLevels(frame.constData()));
    QCOMPARE(stateOf(link), Live);
}

void TestMeterLink::reopeningStartsAfresh_data()
{
    QTest::addColumn<int>("inFlight");

    // The stale bytes with the first frame after the return made a frame of their own.
    QTest::newRow("7 bytes in flight (regression: a level never sent was shown)") << 7;
    QTest::newRow("a lone start byte in flight") << 1;
    QTest::newRow("all but the last byte in flight") << MeterFrame::Size - 1;
}

// The console is pulled in the middle of a frame and comes back: the levels and the
// lamp start again from nothing on the new line.
void TestMeterLink::reopeningStartsAfresh()
{
    QFETCH(int, inFlight);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("console"));
    PseudoTerminal first;
    QVERIFY(first.isValid());
    QVERIFY(QFile::link(first.slavePath(), path));

    MeterLink link;
    QList<MeterLink::Levels> levels;
    connect(&link, &MeterLink::levelsReceived, [&](const MeterLink::Levels &l) { levels << l; });
    // Each change with the number of levels taken by then.
    QList<QPair<LinkHealth, int>> changes;
    connect(&link, &MeterLink::healthChanged, [&](const LinkHealth &h) { changes.append({h, levels.size()}); });
    LogCapture log;
    link.open(serialLink(path));

    const QByteArray before = meterFrame(0x4E20);
    QVERIFY(first.write(before));
    QTRY_COMPARE(levels.size(), 1);
    QSignalSpy read(link.serialPort(), &QIODevice::readyRead);
    QVERIFY(first.write(before.left(inFlight)));
    QVERIFY(read.wait());

    first.closeMaster();
    first.closeSlave();
    QTRY_COMPARE(stateOf(link), Down);
    PseudoTerminal second;
    QVERIFY(second.isValid());
    QVERIFY(repoint(path, second.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(link), Silent, MeterLink::RetryMs + 3000);
    QCOMPARE(levels.size(), 1);

    // Bytes 7 and 8 are end markers for a frame that starts 7 bytes early.
    const QList<QByteArray> after = {meterFrame({0x9C40, 0x9C40, 0x9C55, 0x5555, 0x9C40, 0x9C40}),
                                     meterFrame(0xC350)};
    for (const QByteArray &frame : after)
        QVERIFY(second.write(frame));
    QTRY_COMPARE(levels.size(), 1 + after.size());
    for (int i = 0; i < after.size(); ++i)
        QCOMPARE(levels.at(1 + i), MeterFrame::decodeLevels(after.at(i).constData()));

    // Red, amber, green after the loss: live again only with the first frame on the
    // new line, and waiting for one just as at the first opening.
    QStringList states;
    for (const auto &change : qAsConst(changes))
        states << LinkHealth::stateName(change.first.state);
    QCOMPARE(states, (QStringList{Silent, Live, Down, Silent, Live}));
    QCOMPARE(changes.at(3).second, 1);
    QCOMPARE(changes.at(4).second, 2);
    QCOMPARE(changes.at(3).first, changes.at(0).first);

    // One line per change, each saying what the lamp said.
    QStringList expected;
    for (const auto &change : qAsConst(changes))
        expected << change.first.description();
    QCOMPARE(log.lines(lcLink().categoryName(), QtInfoMsg), expected);
}

void TestMeterLink::udpClientPortTaken()
{
    QUdpSocket holder;
    QVERIFY(holdPort(holder, QHostAddress::Any));
    const quint16 port = holder.localPort();

    MeterLink link;
    link.open(clientLink(QStringLiteral("127.0.0.1"), port));
    QCOMPARE(stateOf(link), Down);
    QVERIFY(link.health().source.contains(QString::number(port)));
    QVERIFY(link.health().source.contains(QStringLiteral("127.0.0.1")));

    QUdpSocket probe;
    QVERIFY(!probe.bind(port, QAbstractSocket::DefaultForPlatform));
    QVERIFY(!probe.errorString().isEmpty());
    QVERIFY2(link.health().reason.contains(probe.errorString()),
             qPrintable(link.health().reason + " / " + probe.errorString()));

    // Once the port is free again, the next opening is fine.
    holder.close();
    link.open(clientLink(QStringLiteral("127.0.0.1"), port));
    QCOMPARE(stateOf(link), Silent);
}

void TestMeterLink::udpRelayCannotBind_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("portTaken");

    QTest::newRow("relay port taken") << "127.0.0.1" << true;
    QTest::newRow("relay host not on this machine") << "192.0.2.1" << false;
}

void TestMeterLink::udpRelayCannotBind()
{
    QFETCH(QString, host);
    QFETCH(bool, portTaken);

    QUdpSocket holder;
    quint16 port = freeUdpPort();
    if (portTaken) {
        QVERIFY(holdPort(holder, QHostAddress(host)));
        port = holder.localPort();
    }
    // The line stays quiet: a frame would be relayed as a broadcast.
    PseudoTerminal console;
    QVERIFY(console.isValid());
    MeterLink link;
    link.open(serverLink(console.slavePath(), host, port));
    QVERIFY(link.serialPort() && link.serialPort()->isOpen());
    // The relay's trouble, not the console link's: the line is open and quiet.
    QCOMPARE(stateOf(link), Silent);
    QVERIFY(link.health().source.contains(console.slavePath()));
    QVERIFY(link.health().source.contains(QString::number(port)));
    const QString problem = link.health().relayProblem;
    const QString socketError = link.udpSocket()->errorString();
    QVERIFY(!socketError.isEmpty());
    QVERIFY2(problem.contains(socketError), qPrintable(problem + " / " + socketError));

    // It stays with the relay while the port is taken or the address missing.
    idleFor(MeterLink::SilenceMs + 500);
    QCOMPARE(stateOf(link), Silent);
    QVERIFY(!link.health().relayProblem.isEmpty());
}

void TestMeterLink::relayHostThatIsNoAddressMeansAnyCard_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("anyCard");

    // Older dialogs stored an empty host when the host lookup failed; such relays
    // went blank after an upgrade that refused them.
    QTest::newRow("empty (regression: refused, the relay sent nothing)") << "" << true;
    QTest::newRow("a name (regression: refused)") << "studio-pc" << true;
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("IPv6 text") << "::1" << true;
    QTest::newRow("leading zero, no address of one meaning") << "127.0.0.01" << true;
    QTest::newRow("a card's address") << "127.0.0.1" << false;
}

// Bound as chosen, with the line quiet: a frame would be relayed as a broadcast.
void TestMeterLink::relayHostThatIsNoAddressMeansAnyCard()
{
    QFETCH(QString, host);
    QFETCH(bool, anyCard);

    PseudoTerminal console;
    QVERIFY(console.isValid());
    const quint16 port = freeUdpPort();
    MeterLink link;
    link.open(serverLink(console.slavePath(), host, port));
    QCOMPARE(stateOf(link), Silent);
    QVERIFY2(link.health().relayProblem.isEmpty(), qPrintable(link.health().relayProblem));
    QCOMPARE(link.udpSocket()->state(), QAbstractSocket::BoundState);
    QCOMPARE(link.udpSocket()->localAddress(),
             anyCard ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(QStringLiteral("127.0.0.1")));
    QCOMPARE(link.udpSocket()->localPort(), port);
    QCOMPARE(link.health().source.endsWith(QStringLiteral(" from any card")), anyCard);
}

void TestMeterLink::udpClientFrames_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("live");

    const QByteArray frame = meterFrame({0xC350, 1000, 2000, 3000, 4000, 0xFFFF});
    QTest::newRow("valid frame from the host") << "127.0.0.1" << frame << true;
    QTest::newRow("valid frame from another address") << "127.0.0.2" << frame << false;
    QTest::newRow("15 bytes from the host") << "127.0.0.1" << frame.left(15) << false;
    QTest::newRow("unmarked datagram from the host") << "127.0.0.1" << meterFrame({0xC350, 0xC350, 0xC350, 0xC350, 0xC350, 0xC350}, false) << false;
}

void TestMeterLink::udpClientFrames()
{
    QFETCH(QString, from);
    QFETCH(QByteArray, datagram);
    QFETCH(bool, live);

    const quint16 port = freeUdpPort();
    MeterLink link;
    link.open(clientLink(QStringLiteral("127.0.0.1"), port));
    QVERIFY(!link.serialPort());
    QCOMPARE(stateOf(link), Silent);
    QSignalSpy arrived(link.udpSocket(), &QUdpSocket::readyRead);
    QSignalSpy levels(&link, &MeterLink::levelsReceived);

    QVERIFY(sendFrom(from, datagram, port));
    QVERIFY(arrived.wait());
    QCoreApplication::processEvents();
    QCOMPARE(levels.size(), live ? 1 : 0);
    QCOMPARE(stateOf(link), live ? Live : Silent);
}

// What monitoring reads: frames shown, and input refused as no frame.
void TestMeterLink::framesCounted()
{
    PseudoTerminal console;
    QVERIFY(console.isValid());
    MeterLink serialSide;
    QSignalSpy levels(&serialSide, &MeterLink::levelsReceived);
    serialSide.open(serialLink(console.slavePath()));
    QByteArray broken = meterFrame(1000);
    broken[14] = 0;
    QVERIFY(console.write(meterFrame(0xC350) + broken + meterFrame(2000)));
    QTRY_COMPARE(levels.size(), 2);
    QCOMPARE(serialSide.framesAccepted(), quint64(2));
    QCOMPARE(serialSide.framesDropped(), quint64(1));

    const quint16 port = freeUdpPort();
    MeterLink udpSide;
    udpSide.open(clientLink(QStringLiteral("127.0.0.1"), port));
    QSignalSpy udpLevels(&udpSide, &MeterLink::levelsReceived);
    const QByteArray frame = meterFrame(0xC350);
    QVERIFY(sendFrom(QStringLiteral("127.0.0.2"), frame, port));
    QVERIFY(sendFrom(QStringLiteral("127.0.0.1"), frame.left(15), port));
    QVERIFY(sendFrom(QStringLiteral("127.0.0.1"), meterFrame(QVector<quint16>(6, 1000), false), port));
    QVERIFY(sendFrom(QStringLiteral("127.0.0.1"), frame, port));
    QVERIFY(udpLevels.wait());
    QTRY_COMPARE(udpSide.framesDropped(), quint64(3));
    QCOMPARE(udpSide.framesAccepted(), quint64(1));
}

void TestMeterLink::udpClientHostUnusable_data()
{
    QTest::addColumn<QString>("host");

    QTest::newRow("any address") << "0.0.0.0";
    QTest::newRow("leading zero (regression: read as octal 192.168.1.8)") << "192.168.1.010";
    QTest::newRow("short form") << "127.1";
    QTest::newRow("broadcast") << "255.255.255.255";
    QTest::newRow("multicast") << "239.1.2.3";
    QTest::newRow("host name") << "localhost";
    QTest::newRow("IPv6") << "::1";
    QTest::newRow("empty") << "";
}

void TestMeterLink::udpClientHostUnusable()
{
    QFETCH(QString, host);

    const quint16 port = freeUdpPort();
    MeterLink link;
    link.open(clientLink(host, port));
    QCOMPARE(stateOf(link), Down);
    QVERIFY(link.health().source.contains(QString::number(port)));
    QVERIFY(!link.health().reason.isEmpty());
    if (!host.isEmpty())
        QVERIFY2(link.health().reason.contains(host), qPrintable(link.health().reason));
}

void TestMeterLink::udpPortAboveRange_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("port");

    for (const bool server : {false, true}) {
        const QByteArray role = server ? "relay" : "client";
        QTest::newRow(role + " 65536 (regression: bound port 0)") << server << "65536";
        QTest::newRow(role + " 65537 (regression: bound port 1)") << server << "65537";
        QTest::newRow(role + " 99999 (regression: bound port 34463)") << server << "99999";
        QTest::newRow(role + " beyond 32 bits") << server << "4294967297";
        QTest::newRow(role + " beyond 64 bits") << server << "123456789012345678901234567890";
    }
}

// A port typed into the settings by hand that no socket can have.
void TestMeterLink::udpPortAboveRange()
{
    QFETCH(bool, server);
    QFETCH(QString, port);

    QCOMPARE(exceedsPortRange(port), true);
    // The line stays quiet: a server would relay its frames.
    PseudoTerminal console;
    QVERIFY(console.isValid());
    LinkSettings settings = clientLink(QStringLiteral("127.0.0.1"), 0);
    if (server)
        settings = serverLink(console.slavePath(), QStringLiteral("127.0.0.1"), 0);
    (server ? settings.serverPort : settings.clientPort) = port;
    MeterLink link;
    link.open(settings);

    QCOMPARE(stateOf(link), stateWithTrouble(server));
    QVERIFY2(troubleOf(link, server).contains(port), qPrintable(link.health().description()));
    QCOMPARE(link.udpSocket()->state(), QAbstractSocket::UnconnectedState);
    if (server) {
        QVERIFY(link.serialPort() && link.serialPort()->isOpen());
    } else {
        QCOMPARE(link.title(), QStringLiteral("Levmark - (%1)").arg(portNumber(port)));
        QVERIFY(!link.serialPort());
    }
}

void TestMeterLink::udpBindComesBackByItself_data()
{
    QTest::addColumn<bool>("server");

    QTest::newRow("client (regression: a failed bind was never tried again)") << false;
    QTest::newRow("relay (regression: a failed bind was never tried again)") << true;
}

void TestMeterLink::udpBindComesBackByItself()
{
    QFETCH(bool, server);

    QUdpSocket holder;
    QVERIFY(holdPort(holder, server ? QHostAddress::LocalHost : QHostAddress::Any));
    const quint16 port = holder.localPort();
    // The line stays quiet: a frame would be relayed as a broadcast.
    PseudoTerminal console;
    QVERIFY(console.isValid());
    MeterLink link;
    LogCapture log;
    link.open(server ? serverLink(console.slavePath(), QStringLiteral("127.0.0.1"), port)
                     : clientLink(QStringLiteral("127.0.0.1"), port));
    const LinkHealth down = link.health();
    QCOMPARE(LinkHealth::stateName(down.state), stateWithTrouble(server));
    QVERIFY2(troubleOf(link, server).contains(QStringLiteral("trying again every 2 s")), qPrintable(down.description()));
    QSignalSpy titles(&link, &MeterLink::titleChanged);

    // Tried again while taken: no new line, no new title, and next to no CPU.
    const qint64 before = processCpuNs();
    idleFor(2 * MeterLink::RetryMs + 500);
    const qint64 usedMs = (processCpuNs() - before) / 1000000;
    QVERIFY2(usedMs < 50, qPrintable(QStringLiteral("%1 ms of CPU in 4.5 s").arg(usedMs)));
    QCOMPARE(link.health(), down);

    holder.close();
    QTRY_VERIFY_WITH_TIMEOUT(stateOf(link) == Silent && link.health().relayProblem.isEmpty(), MeterLink::RetryMs + 2000);
    QVERIFY(link.udpSocket()->state() == QAbstractSocket::BoundState);
    QCOMPARE(link.udpSocket()->localPort(), port);
    if (!server) {
        QVERIFY(sendFrom(QStringLiteral("127.0.0.1"), meterFrame(0xC350), port));
        QTRY_COMPARE(stateOf(link), Live);
    }
    QVERIFY(titles.isEmpty());
    // One line per change: down, silent, and live for the client.
    const QStringList lines = log.lines(lcLink().categoryName(), QtInfoMsg);
    QCOMPARE(lines.size(), server ? 2 : 3);
    QCOMPARE(lines.first(), down.description());
}

void TestMeterLink::udpOffStopsTheRetry()
{
    QUdpSocket holder;
    QVERIFY(holdPort(holder, QHostAddress::Any));
    const quint16 port = holder.localPort();
    PseudoTerminal console;
    QVERIFY(console.isValid());
    MeterLink link;
    link.open(clientLink(QStringLiteral("127.0.0.1"), port));
    QCOMPARE(stateOf(link), Down);

    link.open(serialLink(console.slavePath()));
    holder.close();
    idleFor(MeterLink::RetryMs + 1000);
    // A retry that went on would bind the client's port again behind the serial link.
    QUdpSocket probe;
    QVERIFY2(probe.bind(port, QAbstractSocket::DontShareAddress), qPrintable(probe.errorString()));
    QCOMPARE(stateOf(link), Silent);
}

void TestMeterLink::multicastSettingsUnusable_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("ttl");
    QTest::addColumn<QString>("named");

    QTest::newRow("relay to a local-network group") << true << "224.0.0.5" << 8 << "\"224.0.0.5\"";
    QTest::newRow("relay to a unicast address") << true << "198.51.100.7" << 8 << "\"198.51.100.7\"";
    QTest::newRow("relay TTL 0") << true << "239.1.2.3" << 0 << "TTL 0";
    QTest::newRow("relay TTL 256") << true << "239.1.2.3" << 256 << "TTL 256";
    QTest::newRow("receive a broadcast address") << false << "255.255.255.255" << 8 << "\"255.255.255.255\"";
    QTest::newRow("receive a group with a leading zero") << false << "239.1.2.03" << 8 << "\"239.1.2.03\"";
}

// Refused before anything is joined or sent; no retry mends the settings.
void TestMeterLink::multicastSettingsUnusable()
{
    QFETCH(bool, server);
    QFETCH(QString, group);
    QFETCH(int, ttl);
    QFETCH(QString, named);

    PseudoTerminal console;
    QVERIFY(console.isValid());
    const quint16 port = freeUdpPort();
    LinkSettings settings = server ? serverLink(console.slavePath(), QStringLiteral("127.0.0.1"), port)
                                   : clientLink(QStringLiteral("127.0.0.1"), port);
    (server ? settings.relayGroup : settings.receiveGroup) = group;
    settings.relayTtl = ttl;
    MeterLink link;
    link.open(settings);
    QCOMPARE(stateOf(link), stateWithTrouble(server));
    QVERIFY2(troubleOf(link, server).contains(named), qPrintable(link.health().description()));
    QVERIFY2(!troubleOf(link, server).contains(QStringLiteral("trying again")), qPrintable(link.health().description()));
    QVERIFY2(link.health().source.contains(group), qPrintable(link.health().source));
}

void TestMeterLink::oneChangePerBurst_data()
{
    QTest::addColumn<bool>("udp");

    QTest::newRow("serial") << false;
    QTest::newRow("UDP client") << true;
}

void TestMeterLink::oneChangePerBurst()
{
    QFETCH(bool, udp);
    constexpr int Burst = 50;

    PseudoTerminal console;
    QVERIFY(console.isValid());
    const quint16 port = freeUdpPort();
    MeterLink link;
    LogCapture log;
    link.open(udp ? clientLink(QStringLiteral("127.0.0.1"), port) : serialLink(console.slavePath()));
    const LinkHealth opened = link.health();
    QSignalSpy changes(&link, &MeterLink::healthChanged);
    QSignalSpy levels(&link, &MeterLink::levelsReceived);

    for (int i = 0; i < Burst; ++i) {
        const QByteArray frame = meterFrame(quint16(100 * i));
        QVERIFY(udp ? sendFrom(QStringLiteral("127.0.0.1"), frame, port) : console.write(frame));
    }
    QTRY_COMPARE(levels.size(), Burst);
    QCOMPARE(changes.size(), 1);
    const LinkHealth live = changes.at(0).at(0).value<LinkHealth>();
    QCOMPARE(live, link.health());
    QCOMPARE(LinkHealth::stateName(live.state), Live);

    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, MeterLink::SilenceMs + 5000);
    const LinkHealth silent = changes.at(1).at(0).value<LinkHealth>();
    QCOMPARE(LinkHealth::stateName(silent.state), Silent);

    // One line per change, saying what the lamp says.
    QCOMPARE(log.lines(lcLink().categoryName(), QtInfoMsg),
             (QStringList{opened.description(), live.description(), silent.description()}));
}

void TestMeterLink::dataLines_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("line");

    QTest::newRow("serial, off by default") << false << "" << "";
    QTest::newRow("serial, asked for") << false << "levmark.link.data.debug=true" << "data arrived.. ";
    QTest::newRow("UDP, off by default") << true << "" << "";
    QTest::newRow("UDP, asked for") << true << "levmark.link.data.debug=true" << "udpReceive";
}

void TestMeterLink::dataLines()
{
    QFETCH(bool, udp);
    QFETCH(QString, rules);
    QFETCH(QString, line);
    constexpr int Burst = 20;

    ScopedFilterRules filter(rules);
    PseudoTerminal console;
    QVERIFY(console.isValid());
    const quint16 port = freeUdpPort();
    MeterLink link;
    link.open(udp ? clientLink(QStringLiteral("127.0.0.1"), port) : serialLink(console.slavePath()));
    QSignalSpy levels(&link, &MeterLink::levelsReceived);
    LogCapture log;

    for (int i = 0; i < Burst; ++i) {
        const QByteArray frame = meterFrame(quint16(100 * i));
        QVERIFY(udp ? sendFrom(QStringLiteral("127.0.0.1"), frame, port) : console.write(frame));
    }
    QTRY_COMPARE(levels.size(), Burst);

    const QStringList written = log.lines(lcLinkData().categoryName(), QtDebugMsg);
    if (line.isEmpty()) {
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char('|'))));
    } else {
        // One line per notification, however the frames were grouped into them.
        QVERIFY(!written.isEmpty());
        for (const QString &text : written)
            QCOMPARE(text, line);
    }
    // Only the change to live was logged, whatever the data lines did.
    QCOMPARE(log.lines(lcLink().categoryName(), QtInfoMsg).size(), 1);
}

LEVMARK_TEST_MAIN(TestMeterLink)
#include "tst_meterlink.moc"
