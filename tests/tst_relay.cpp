#include "framebuilder.h"
#include "hvrppmmeter.h"
#include "linklamp.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "meterframe.h"
#include "meterlink.h"
#include "privatenetwork.h"
#include "pseudoterminal.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>

#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(MeterLink::Levels)

// The relay broadcasts, so every check runs in a private network that the test makes:
// it runs itself again under `unshare --net` with one veth pair. The server's end stays
// in that namespace; the far end goes into a second one, where the listeners are, so
// the datagrams have to cross the pair. Nothing is ever sent in the machine's network.

namespace {

// Set for the inner run: the network namespace of the outer run, and the file that
// holds the far end's namespace.
constexpr char OuterNamespaceVariable[] = "LEVMARK_RELAY_OUTER_NETNS";
constexpr char FarNamespaceVariable[] = "LEVMARK_RELAY_FAR_NETNS";
constexpr char ServerLink[] = "lvmrelay0";
constexpr char FarLink[] = "lvmrelay1";
constexpr char ServerAddress[] = "198.51.100.1";
constexpr char FarAddress[] = "198.51.100.2";
constexpr int PrefixLength = 24;
constexpr quint16 RelayPort = 47810;
// How long stray datagrams get to show up after the expected ones.
constexpr int SettleMs = 300;

// Runs in the new namespace, then executes its arguments.
QString setupScript()
{
    static_assert(PrefixLength == 24, "the shared set-up makes /24 networks");
    return vethPairScript(ServerLink, FarLink, ServerAddress, FarAddress, FarNamespaceVariable,
                          PrivateNetwork::SetupFailed);
}

QString describe(const QList<QNetworkInterface> &interfaces)
{
    QStringList parts;
    for (const QNetworkInterface &i : interfaces) {
        QStringList addresses;
        for (const QNetworkAddressEntry &e : i.addressEntries())
            addresses << e.ip().toString() + QLatin1Char('/') + QString::number(e.prefixLength());
        parts << QStringLiteral("%1(%2; type %3, flags %4)")
                     .arg(i.name(), addresses.join(QLatin1Char(' ')))
                     .arg(int(i.type()))
                     .arg(int(i.flags()), 0, 16);
    }
    return parts.join(QStringLiteral(", "));
}

bool hasOnlyIPv4(const QNetworkInterface &i, const QHostAddress &address, int prefixLength)
{
    QList<QNetworkAddressEntry> ipv4;
    for (const QNetworkAddressEntry &e : i.addressEntries()) {
        if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
            ipv4 << e;
    }
    return ipv4.size() == 1 && ipv4.first().ip() == address && ipv4.first().prefixLength() == prefixLength;
}

// Empty when the calling thread's namespace has loopback and the one veth end with its
// address, and nothing else.
QString interfaceProblem(const char *link, const char *address)
{
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    if (all.size() != 2)
        return QStringLiteral("unexpected interfaces: ") + describe(all);
    for (const QNetworkInterface &i : all) {
        const bool isLoopback = i.type() == QNetworkInterface::Loopback && i.name() == QLatin1String("lo")
                                && hasOnlyIPv4(i, QHostAddress(QHostAddress::LocalHost), 8);
        const bool isLink = i.name() == QLatin1String(link) && i.type() == QNetworkInterface::Ethernet
                            && i.flags().testFlag(QNetworkInterface::IsUp)
                            && i.flags().testFlag(QNetworkInterface::IsRunning)
                            && hasOnlyIPv4(i, QHostAddress(QLatin1String(address)), PrefixLength);
        if (!isLoopback && !isLink)
            return QStringLiteral("unexpected interfaces: ") + describe(all);
    }
    return QString();
}

// A veth end shows its flags in full only once its carrier is up: give it a moment.
QString settledInterfaceProblem(const char *link, const char *address)
{
    QString problem;
    if (QTest::qWaitFor([&] {
            problem = interfaceProblem(link, address);
            return problem.isEmpty();
        }))
        return QString();
    return problem;
}

void storeSettings(const QVariantHash &values)
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore settings;
    settings.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

QVariantHash serverSettings(const QString &serialPort, bool useUdp, bool isServer)
{
    using namespace SettingsKey;
    return {{QLatin1String(UseUdp), useUdp},
            {QLatin1String(IsServer), isServer},
            {QLatin1String(SerialPort), serialPort},
            {QLatin1String(ServerHost), QLatin1String(ServerAddress)},
            {QLatin1String(ServerPort), QString::number(RelayPort)}};
}

QVariantHash clientSettings()
{
    using namespace SettingsKey;
    return {{QLatin1String(UseUdp), true},
            {QLatin1String(IsServer), false},
            {QLatin1String(ClientHost), QLatin1String(ServerAddress)},
            {QLatin1String(ClientPort), QString::number(RelayPort)}};
}

// Every datagram that reaches the relay port.
class Capture
{
public:
    bool listen()
    {
        if (!socket.bind(QHostAddress::AnyIPv4, RelayPort,
                         QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
            return false;
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams())
                datagrams << socket.receiveDatagram();
        });
        return true;
    }

    QList<QByteArray> payloads() const
    {
        QList<QByteArray> data;
        for (const QNetworkDatagram &d : datagrams)
            data << d.data();
        return data;
    }

    QList<QNetworkDatagram> datagrams;

private:
    QUdpSocket socket;
};

// Changes the server's side of the private network as an engineer would, with `ip`.
bool changeNetwork(const QString &commands)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("PATH=/usr/sbin:/sbin:$PATH; ") + commands});
    if (!shell.waitForFinished(30000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        qWarning().noquote() << commands << QString::fromLocal8Bit(shell.readAll());
        return false;
    }
    return true;
}

// A console that keeps sending, so the levels stay live while the test looks.
class SteadyConsole
{
public:
    SteadyConsole(const PseudoTerminal &line, const QByteArray &frame)
    {
        QObject::connect(&timer, &QTimer::timeout, [&line, frame] { line.write(frame); });
        line.write(frame);
        timer.start(100);
    }

private:
    QTimer timer;
};

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

class TestRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void relaysEveryAcceptedFrame_data();
    void relaysEveryAcceptedFrame();
    void clientAtTheFarEndShowsTheLevels_data();
    void clientAtTheFarEndShowsTheLevels();
    void relayOffSendsNothing_data();
    void relayOffSendsNothing();
    void relayThatCannotBindLeavesTheLevelsLive();
    void storedHostThatIsNoAddressRelays_data();
    void storedHostThatIsNoAddressRelays();
    void failingRelayLeavesTheMetersLive_data();
    void failingRelayLeavesTheMetersLive();
    void reopenedLineRelaysOnlyWholeFrames();

private:
    bool enterPrivateNetwork();
    bool captureAtFarEnd(Capture &capture);

    PrivateNetwork network{OuterNamespaceVariable, {FarNamespaceVariable}, setupScript()};
    // Inner run: the far end's namespace.
    int farNamespace = -1;
};

void TestRelay::initTestCase()
{
    qRegisterMetaType<MeterLink::Levels>();
    if (network.inside()) {
        farNamespace = ::open(qgetenv(FarNamespaceVariable).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY2(farNamespace >= 0, "the far end's namespace is not there");
        return;
    }
    QVERIFY(network.probe(QStringLiteral("cannot make a private network namespace with a veth pair here "
                                         "(needs root or CAP_SYS_ADMIN, and veth support): ")));
    // Skipped as a whole, so the test command reports the program as skipped.
    if (!network.unavailable().isEmpty())
        QSKIP(qPrintable(network.unavailable()));
}

void TestRelay::cleanupTestCase()
{
    if (farNamespace >= 0)
        ::close(farNamespace);
}

// In the outer run: runs the current row again in a private network of its own and
// returns false. In the inner run: true once both namespaces are as the set-up made them.
bool TestRelay::enterPrivateNetwork()
{
    if (!network.inside()) {
        network.runCurrentTest(metaObject()->className());
        return false;
    }
    const QByteArray outer = network.outerNamespace();
    const QByteArray server = networkNamespaceId();
    QString problem;
    if (server.isEmpty() || server == outer)
        problem = QStringLiteral("the server side is not in a namespace of its own");
    else if (QString p = settledInterfaceProblem(ServerLink, ServerAddress); !p.isEmpty())
        problem = QStringLiteral("server side: ") + p;
    if (problem.isEmpty()) {
        NamespaceSwitch atFarEnd(farNamespace);
        const QByteArray far = networkNamespaceId();
        if (!atFarEnd.ok() || far == outer || far == server)
            problem = QStringLiteral("the far end is not in a namespace of its own");
        else if (QString p = settledInterfaceProblem(FarLink, FarAddress); !p.isEmpty())
            problem = QStringLiteral("far end: ") + p;
    }
    if (!problem.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("refusing to broadcast: ") + problem), __FILE__, __LINE__);
        return false;
    }
    return true;
}

// Sockets keep the namespace they were made in: the capture listens at the far end.
bool TestRelay::captureAtFarEnd(Capture &capture)
{
    NamespaceSwitch atFarEnd(farNamespace);
    return atFarEnd.ok() && capture.listen();
}

void TestRelay::relaysEveryAcceptedFrame_data()
{
    QTest::addColumn<QList<QByteArray>>("written");
    QTest::addColumn<QList<QByteArray>>("relayed");

    const QByteArray a = meterFrame({0xC350, 0x0001, 0x1234, 0xFFFF, 0x8000, 0x0000});
    const QByteArray b = meterFrame({1, 2, 3, 4, 5, 6});
    const QByteArray c = meterFrame(0xAA55);
    QByteArray badStart = meterFrame(0x4000);
    badStart[1] = char(0xAB);
    QByteArray badEnd = meterFrame(0x5000);
    badEnd[15] = char(0x54);

    QTest::newRow("one frame") << QList<QByteArray>{a} << QList<QByteArray>{a};
    QTest::newRow("frames one after another") << QList<QByteArray>{a, b, c, a} << QList<QByteArray>{a, b, c, a};
    QTest::newRow("frame in three writes") << QList<QByteArray>{b.left(3), b.mid(3, 9), b.mid(12)}
                                           << QList<QByteArray>{b};
    QTest::newRow("garbage and bad markers are not relayed")
        << QList<QByteArray>{bytes({0x00, 0xAA, 0x55, 0x0D}), badStart, a, bytes({0x55, 0x55}), badEnd, b, badStart}
        << QList<QByteArray>{a, b};

    // A line that turns LF into CR LF: the relay sends the frame as the console made it.
    const QByteArray withLineEnds = meterFrame({0x0D0A, 0x0A0D, 0x0A00, 0, 0, 0xC350});
    QTest::newRow("CR before LF dropped") << QList<QByteArray>{QByteArray(withLineEnds).replace("\n", "\r\n")}
                                          << QList<QByteArray>{withLineEnds};
}

void TestRelay::relaysEveryAcceptedFrame()
{
    if (!enterPrivateNetwork())
        return;
    QFETCH(QList<QByteArray>, written);
    QFETCH(QList<QByteArray>, relayed);

    PseudoTerminal console;
    QVERIFY(console.isValid());
    Capture capture;
    QVERIFY(captureAtFarEnd(capture));
    storeSettings(serverSettings(console.slavePath(), true, true));
    MainWindow server;

    for (const QByteArray &chunk : written)
        QVERIFY(console.write(chunk));

    QTRY_COMPARE(capture.datagrams.size(), relayed.size());
    QTest::qWait(SettleMs);
    QCOMPARE(capture.payloads(), relayed);
    for (const QNetworkDatagram &d : qAsConst(capture.datagrams)) {
        QCOMPARE(d.destinationAddress(), QHostAddress(QHostAddress::Broadcast));
        QCOMPARE(d.destinationPort(), int(RelayPort));
        QCOMPARE(d.senderAddress(), QHostAddress(QLatin1String(ServerAddress)));
        QCOMPARE(d.senderPort(), int(RelayPort));
    }
    QCOMPARE(server.meterTargets(), MeterFrame::decodeLevels(relayed.last().constData()));
}

void TestRelay::clientAtTheFarEndShowsTheLevels_data()
{
    relaysEveryAcceptedFrame_data();
}

void TestRelay::clientAtTheFarEndShowsTheLevels()
{
    if (!enterPrivateNetwork())
        return;
    QFETCH(QList<QByteArray>, written);
    QFETCH(QList<QByteArray>, relayed);

    PseudoTerminal console;
    QVERIFY(console.isValid());
    std::unique_ptr<MainWindow> client;
    {
        NamespaceSwitch atFarEnd(farNamespace);
        QVERIFY(atFarEnd.ok());
        storeSettings(clientSettings());
        client = std::make_unique<MainWindow>();
    }
    storeSettings(serverSettings(console.slavePath(), true, true));
    MainWindow server;

    for (const QByteArray &chunk : written)
        QVERIFY(console.write(chunk));

    const auto levels = MeterFrame::decodeLevels(relayed.last().constData());
    QTRY_COMPARE(server.meterTargets(), levels);
    QTRY_COMPARE(client->meterTargets(), levels);
    // Nothing after the last relayed frame may move the client's levels.
    QTest::qWait(SettleMs);
    QCOMPARE(client->meterTargets(), levels);
}

void TestRelay::relayOffSendsNothing_data()
{
    QTest::addColumn<bool>("useUdp");
    QTest::addColumn<bool>("isServer");

    QTest::newRow("UDP off") << false << false;
    QTest::newRow("UDP off, server flag left on") << false << true;
}

void TestRelay::relayOffSendsNothing()
{
    if (!enterPrivateNetwork())
        return;
    QFETCH(bool, useUdp);
    QFETCH(bool, isServer);

    PseudoTerminal console;
    QVERIFY(console.isValid());
    Capture capture;
    QVERIFY(captureAtFarEnd(capture));
    storeSettings(serverSettings(console.slavePath(), useUdp, isServer));
    MainWindow window;

    // The levels show that each frame was taken; the capture, that none left.
    for (const QByteArray &frame : {meterFrame(0xC350), meterFrame({9, 8, 7, 6, 5, 4})}) {
        QVERIFY(console.write(frame));
        QTRY_COMPARE(window.meterTargets(), MeterFrame::decodeLevels(frame.constData()));
    }
    QTest::qWait(SettleMs);
    QVERIFY2(capture.datagrams.isEmpty(), qPrintable(QString::number(capture.datagrams.size())));
}

void TestRelay::relayThatCannotBindLeavesTheLevelsLive()
{
    if (!enterPrivateNetwork())
        return;

    PseudoTerminal console;
    QVERIFY(console.isValid());
    // Another program holds the relay's address and port.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress(QLatin1String(ServerAddress)), RelayPort, QAbstractSocket::DontShareAddress));

    LinkSettings settings;
    settings.useUdp = true;
    settings.isServer = true;
    settings.serialPortName = console.slavePath();
    settings.serverHost = QLatin1String(ServerAddress);
    settings.serverPort = QString::number(RelayPort);
    MeterLink link;
    link.open(settings);
    // The relay's trouble; the console link waits for its first frame.
    QCOMPARE(link.health().state, LinkHealth::Silent);
    const QString socketError = link.udpSocket()->errorString();
    QVERIFY2(link.health().relayProblem.contains(socketError), qPrintable(link.health().description()));

    QSignalSpy changes(&link, &MeterLink::healthChanged);
    QSignalSpy levels(&link, &MeterLink::levelsReceived);
    for (const QByteArray &frame : {meterFrame(0xC350), meterFrame({9, 8, 7, 6, 5, 4}), meterFrame(0xFFFF)}) {
        QVERIFY(console.write(frame));
        QVERIFY(levels.wait());
        QCOMPARE(link.health().state, LinkHealth::Live);
        QVERIFY2(link.health().relayProblem.contains(socketError), qPrintable(link.health().description()));
    }
    QTest::qWait(SettleMs);
    QCOMPARE(levels.size(), 3);
    // Live once, at the first frame; the relay's trouble stays as it was.
    QCOMPARE(changes.size(), 1);
}

void TestRelay::storedHostThatIsNoAddressRelays_data()
{
    QTest::addColumn<QString>("host");

    // What older dialogs stored when the host lookup failed.
    QTest::newRow("empty (regression: the relay sent nothing after an upgrade)") << "";
    QTest::newRow("a name (regression: the relay sent nothing)") << "studio-pc";
    QTest::newRow("IPv6 text") << "::1";
    QTest::newRow("0.0.0.0 (regression: refused after an upgrade)") << "0.0.0.0";
}

// As stored by an older Levmark: the relay sends from any card, and the kernel picks
// the server's address for it.
void TestRelay::storedHostThatIsNoAddressRelays()
{
    if (!enterPrivateNetwork())
        return;
    QFETCH(QString, host);

    PseudoTerminal console;
    QVERIFY(console.isValid());
    Capture capture;
    QVERIFY(captureAtFarEnd(capture));
    QVariantHash settings = serverSettings(console.slavePath(), true, true);
    settings.insert(QLatin1String(SettingsKey::ServerHost), host);
    storeSettings(settings);
    MainWindow server;

    const QList<QByteArray> frames = {meterFrame(0xC350), meterFrame({1, 2, 3, 4, 5, 6})};
    for (const QByteArray &frame : frames)
        QVERIFY(console.write(frame));
    QTRY_COMPARE(capture.datagrams.size(), frames.size());
    QCOMPARE(capture.payloads(), frames);
    for (const QNetworkDatagram &d : qAsConst(capture.datagrams)) {
        QCOMPARE(d.destinationAddress(), QHostAddress(QHostAddress::Broadcast));
        QCOMPARE(d.senderAddress(), QHostAddress(QLatin1String(ServerAddress)));
        QCOMPARE(d.senderPort(), int(RelayPort));
    }
    const LinkHealth health = server.meterLink()->health();
    QCOMPARE(health.state, LinkHealth::Live);
    QVERIFY2(health.relayProblem.isEmpty(), qPrintable(health.description()));
}

void TestRelay::failingRelayLeavesTheMetersLive_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("breakNetwork");
    QTest::addColumn<QString>("mendNetwork");

    const QString card = QStringLiteral("%1/%2 dev %3").arg(QLatin1String(ServerAddress)).arg(PrefixLength).arg(QLatin1String(ServerLink));
    const QString route = QStringLiteral("ip route replace default dev %1").arg(QLatin1String(ServerLink));
    // The send fails, and each retry's bind after it, until the address is back.
    QTest::newRow("the card's address goes away") << QString::fromLatin1(ServerAddress)
                                                  << QStringLiteral("ip addr del ") + card
                                                  << QStringLiteral("ip addr add ") + card + QStringLiteral(" && ") + route;
    QTest::newRow("from any card, the card goes down")
        << QString() << QStringLiteral("ip link set %1 down").arg(QLatin1String(ServerLink))
        << QStringLiteral("ip link set %1 up && ").arg(QLatin1String(ServerLink)) + route;
}

// The network under a relay fails while the console sends: the lamp names the relay's
// trouble and the levels here stay live, undimmed, until the relay sends again.
void TestRelay::failingRelayLeavesTheMetersLive()
{
    if (!enterPrivateNetwork())
        return;
    QFETCH(QString, host);
    QFETCH(QString, breakNetwork);
    QFETCH(QString, mendNetwork);

    PseudoTerminal console;
    QVERIFY(console.isValid());
    Capture capture;
    QVERIFY(captureAtFarEnd(capture));
    QVariantHash settings = serverSettings(console.slavePath(), true, true);
    settings.insert(QLatin1String(SettingsKey::ServerHost), host);
    storeSettings(settings);
    MainWindow server;
    const MeterLink *link = server.meterLink();
    LinkLamp *lamp = MainWindowTestAccess::linkLamp(server);
    const QList<HVRPPMMeter *> meters = server.findChildren<HVRPPMMeter *>();
    QCOMPARE(meters.size(), 6);

    const SteadyConsole steady(console, meterFrame(0xC350));
    QTRY_VERIFY(!capture.datagrams.isEmpty());
    QTRY_COMPARE(link->health().state, LinkHealth::Live);

    QList<LinkHealth> seen;
    connect(link, &MeterLink::healthChanged, this, [&seen](const LinkHealth &h) { seen << h; });
    QVERIFY(changeNetwork(breakNetwork));
    QTRY_VERIFY(!lamp->health().relayProblem.isEmpty());
    const QString problem = lamp->health().relayProblem;
    QVERIFY2(problem.startsWith(QStringLiteral("relay cannot send")), qPrintable(problem));
    QVERIFY2(lamp->toolTip().contains(problem), qPrintable(lamp->toolTip()));
    // Through a retry or two, and longer than a silence.
    QTest::qWait(MeterLink::RetryMs + MeterLink::SilenceMs);
    QCOMPARE(link->health().state, LinkHealth::Live);
    QVERIFY(!lamp->health().relayProblem.isEmpty());
    for (const HVRPPMMeter *meter : meters)
        QVERIFY(meter->signalLive());

    const int relayedBefore = capture.datagrams.size();
    QVERIFY(changeNetwork(mendNetwork));
    QTRY_VERIFY_WITH_TIMEOUT(lamp->health().relayProblem.isEmpty(), MeterLink::RetryMs + 3000);
    QTRY_VERIFY(capture.datagrams.size() > relayedBefore);
    QVERIFY(!lamp->toolTip().contains(QStringLiteral("relay cannot")));
    // Not one moment in which the levels were anything but live.
    QVERIFY(!seen.isEmpty());
    for (const LinkHealth &h : qAsConst(seen))
        QVERIFY2(h.state == LinkHealth::Live, qPrintable(h.description()));
}

// The console is pulled in the middle of a frame and comes back behind the same name.
void TestRelay::reopenedLineRelaysOnlyWholeFrames()
{
    if (!enterPrivateNetwork())
        return;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("console"));
    PseudoTerminal first;
    QVERIFY(first.isValid());
    QVERIFY(QFile::link(first.slavePath(), path));
    Capture capture;
    QVERIFY(captureAtFarEnd(capture));

    LinkSettings settings;
    settings.useUdp = true;
    settings.isServer = true;
    settings.serialPortName = path;
    settings.serverHost = QLatin1String(ServerAddress);
    settings.serverPort = QString::number(RelayPort);
    MeterLink link;
    QList<MeterLink::Levels> levels;
    connect(&link, &MeterLink::levelsReceived, [&](const MeterLink::Levels &l) { levels << l; });
    link.open(settings);

    const QByteArray before = meterFrame(0x4E20);
    QVERIFY(first.write(before));
    QTRY_COMPARE(capture.datagrams.size(), 1);
    QSignalSpy read(link.serialPort(), &QIODevice::readyRead);
    QVERIFY(first.write(before.left(7)));
    QVERIFY(read.wait());
    first.closeMaster();
    first.closeSlave();
    QTRY_COMPARE(link.health().state, LinkHealth::Down);

    PseudoTerminal second;
    QVERIFY(second.isValid());
    QVERIFY(repoint(path, second.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(link.health().state, LinkHealth::Silent, MeterLink::RetryMs + 3000);
    // Bytes 7 and 8 are end markers for a frame that starts with the 7 stale bytes.
    const QList<QByteArray> after = {meterFrame({0x9C40, 0x9C40, 0x9C55, 0x5555, 0x9C40, 0x9C40}),
                                     meterFrame(0xC350)};
    for (const QByteArray &frame : after)
        QVERIFY(second.write(frame));

    const QList<QByteArray> whole = QList<QByteArray>{before} + after;
    QTRY_COMPARE(capture.datagrams.size(), whole.size());
    QTest::qWait(SettleMs);
    QCOMPARE(capture.payloads(), whole);
    QCOMPARE(levels.size(), whole.size());
    for (int i = 0; i < whole.size(); ++i)
        QCOMPARE(levels.at(i), MeterFrame::decodeLevels(whole.at(i).constData()));
}

LEVMARK_TEST_MAIN(TestRelay)
#include "tst_relay.moc"
