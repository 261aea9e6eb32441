#include "framebuilder.h"
#include "linklamp.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "meterframe.h"
#include "meterlink.h"
#include "multicastmembership.h"
#include "privatenetwork.h"
#include "pseudoterminal.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QEventLoop>
#include <QMutex>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QThread>
#include <QtEndian>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(MeterLink::Levels)
Q_DECLARE_METATYPE(QList<MulticastInterface>)

// The relay to a multicast group, tried only in a private network that the test makes:
// it runs itself again under `unshare --net` with a bridge, the server's chosen card,
// and two client namespaces on it: one joins the group, the other does not. A second
// card holds the default route, so a datagram that ignored the chosen card would leave
// by it. Nothing is ever sent in the machine's own network.

namespace {

constexpr char OuterNamespaceVariable[] = "LEVMARK_MULTICAST_OUTER_NETNS";
constexpr char JoinedNamespaceVariable[] = "LEVMARK_MULTICAST_JOINED_NETNS";
constexpr char OtherNamespaceVariable[] = "LEVMARK_MULTICAST_OTHER_NETNS";
constexpr char ServerCard[] = "mcbr";
constexpr char SecondCard[] = "mcx";
constexpr char JoinedLink[] = "mcj1";
constexpr char ServerAddress[] = "198.51.100.1";
constexpr char JoinedAddress[] = "198.51.100.2";
constexpr char OtherAddress[] = "198.51.100.3";
constexpr char Group[] = "239.192.0.7";
constexpr quint16 RelayPort = 47820;
// How long stray datagrams get to show up after the expected ones.
constexpr int SettleMs = 300;

// Runs in the new namespace (and a mount namespace, so the files that pin the client
// namespaces go with the run). Snooping is off: the bridge floods the group to every
// port, and only a host that joined may take it.
const char NetworkScript[] = R"(PATH=/usr/sbin:/sbin:$PATH
joined="$LEVMARK_MULTICAST_JOINED_NETNS"; other="$LEVMARK_MULTICAST_OTHER_NETNS"
unshare --net="$joined" true && unshare --net="$other" true &&
ip link set lo up &&
ip link add mcbr type bridge mcast_snooping 0 && ip addr add 198.51.100.1/25 dev mcbr && ip link set mcbr up &&
ip link add mcj type veth peer name mcj1 netns "$joined" && ip link set mcj master mcbr && ip link set mcj up &&
nsenter --net="$joined" ip link set lo up &&
nsenter --net="$joined" ip addr add 198.51.100.2/25 dev mcj1 && nsenter --net="$joined" ip link set mcj1 up &&
ip link add mco type veth peer name mco1 netns "$other" && ip link set mco master mcbr && ip link set mco up &&
nsenter --net="$other" ip link set lo up &&
nsenter --net="$other" ip addr add 198.51.100.3/25 dev mco1 && nsenter --net="$other" ip link set mco1 up &&
ip link add mcx type veth peer name mcx1 && ip addr add 198.51.100.129/25 dev mcx &&
ip link set mcx up && ip link set mcx1 up && ip route add default dev mcx || exit 77
exec "$@")";

// Takes the server's card and the joined client's link away, as on a machine that
// starts before its network.
const char TakeDownScript[] = "PATH=/usr/sbin:/sbin:$PATH; ip link del mcbr && ip link del mcj";
const char BringUpScript[] = R"(PATH=/usr/sbin:/sbin:$PATH; joined="$LEVMARK_MULTICAST_JOINED_NETNS"
ip link add mcbr type bridge mcast_snooping 0 && ip addr add 198.51.100.1/25 dev mcbr && ip link set mcbr up &&
ip link add mcj type veth peer name mcj1 netns "$joined" && ip link set mcj master mcbr && ip link set mcj up &&
nsenter --net="$joined" ip addr add 198.51.100.2/25 dev mcj1 && nsenter --net="$joined" ip link set mcj1 up)";

QByteArray namespacePath(const char *variable)
{
    return qgetenv(variable);
}

// A link of its own in another namespace: it looks up interfaces and makes sockets,
// on retries too, so it needs a thread that stays in that namespace.
class LinkInNamespace : public QThread
{
public:
    LinkInNamespace(const QByteArray &path, const LinkSettings &settings)
        : path(path), settings(settings)
    {
    }
    ~LinkInNamespace() override
    {
        quit();
        wait();
    }

    QList<MeterLink::Levels> levels() const
    {
        QMutexLocker lock(&mutex);
        return received;
    }
    QList<LinkHealth> healths() const
    {
        QMutexLocker lock(&mutex);
        return changes;
    }
    LinkHealth health() const
    {
        QMutexLocker lock(&mutex);
        return changes.isEmpty() ? LinkHealth() : changes.last();
    }
    bool entered() const
    {
        QMutexLocker lock(&mutex);
        return inNamespace;
    }

protected:
    void run() override
    {
        NamespaceSwitch into(path);
        {
            QMutexLocker lock(&mutex);
            inNamespace = into.ok();
        }
        if (!into.ok())
            return;
        MeterLink link;
        QObject::connect(&link, &MeterLink::levelsReceived, [this](const MeterLink::Levels &l) {
            QMutexLocker lock(&mutex);
            received << l;
        });
        QObject::connect(&link, &MeterLink::healthChanged, [this](const LinkHealth &h) {
            QMutexLocker lock(&mutex);
            changes << h;
        });
        link.open(settings);
        {
            QMutexLocker lock(&mutex);
            if (changes.isEmpty())
                changes << link.health();
        }
        exec();
    }

private:
    QByteArray path;
    LinkSettings settings;
    mutable QMutex mutex;
    bool inNamespace = false;
    QList<MeterLink::Levels> received;
    QList<LinkHealth> changes;
};

LinkSettings groupClient(const QString &group)
{
    LinkSettings s;
    s.useUdp = true;
    s.clientHost = QLatin1String(ServerAddress);
    s.clientPort = QString::number(RelayPort);
    s.receiveGroup = group;
    return s;
}

void storeServerSettings(const QString &serialPort, int ttl)
{
    using namespace SettingsKey;
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore settings;
    settings.clear();
    settings.setValue(UseUdp, true);
    settings.setValue(IsServer, true);
    settings.setValue(SerialPort, serialPort);
    settings.setValue(ServerHost, QLatin1String(ServerAddress));
    settings.setValue(ServerPort, QString::number(RelayPort));
    settings.setValue(RelayGroup, QLatin1String(Group));
    settings.setValue(RelayTtl, ttl);
    settings.sync();
}

// One UDP datagram to the relay port as it left a card, seen by a packet socket.
struct WirePacket
{
    int ttl = 0;
    QHostAddress source;
    QHostAddress destination;
    QByteArray payload;
};

// Every IPv4 UDP datagram to the relay port that the host sends out of one card, or
// that comes in by it, in the namespace of the thread that makes the capture.
class WireCapture
{
public:
    enum Direction { Outgoing, Incoming };

    WireCapture(const char *card, Direction direction)
        : direction(direction)
    {
        // Only a tap on every protocol sees what the host sends.
        fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
        sockaddr_ll where = {};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);
        where.sll_ifindex = int(::if_nametoindex(card));
        if (fd >= 0 && (where.sll_ifindex == 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }
    ~WireCapture()
    {
        if (fd >= 0)
            ::close(fd);
    }
    WireCapture(const WireCapture &) = delete;
    WireCapture &operator=(const WireCapture &) = delete;

    bool isValid() const { return fd >= 0; }

    QList<WirePacket> take()
    {
        QList<WirePacket> found;
        unsigned char buffer[2048];
        for (;;) {
            sockaddr_ll from = {};
            socklen_t fromSize = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
            if (n < 0)
                break;
            if ((from.sll_pkttype == PACKET_OUTGOING) != (direction == Outgoing) || from.sll_protocol != htons(ETH_P_IP) || n < 28 || (buffer[0] >> 4) != 4 || buffer[9] != IPPROTO_UDP)
                continue;
            const int headerSize = (buffer[0] & 0x0F) * 4;
            if (n < headerSize + 8 || ((buffer[headerSize + 2] << 8) | buffer[headerSize + 3]) != RelayPort)
                continue;
            WirePacket packet;
            packet.ttl = buffer[8];
            packet.source = QHostAddress(qFromBigEndian<quint32>(buffer + 12));
            packet.destination = QHostAddress(qFromBigEndian<quint32>(buffer + 16));
            packet.payload = QByteArray(reinterpret_cast<const char *>(buffer + headerSize + 8), int(n) - headerSize - 8);
            found << packet;
        }
        return found;
    }

private:
    Direction direction;
    int fd = -1;
};

// The groups the namespace of the calling thread has joined, by interface:
// "mcj1 239.192.0.7". The kernel prints each group as its network-order bytes read
// as a host number.
QStringList joinedGroups()
{
    QFile file(QStringLiteral("/proc/thread-self/net/igmp"));
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read /proc/thread-self/net/igmp")};
    QStringList groups;
    QString device;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (line.startsWith("Idx") || words.size() < 2)
            continue;
        if (line.startsWith('\t')) {
            bool ok = false;
            const quint32 raw = words.at(0).toUInt(&ok, 16);
            if (ok && !device.isEmpty())
                groups << device + QLatin1Char(' ') + QHostAddress(qFromBigEndian(raw)).toString();
        } else {
            device = QString::fromLatin1(words.at(1)).remove(QLatin1Char(':'));
        }
    }
    return groups;
}

bool runScript(const char *script)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    if (!shell.waitForFinished(30000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        qWarning().noquote() << "network script failed:" << shell.readAll();
        return false;
    }
    return true;
}

// Process CPU time from the kernel's counters, in clock ticks, both threads together.
qint64 processCpuTicks()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name may hold blanks; the fields count from after its parenthesis.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// A real idle event loop: waits in the kernel, unlike QTest::qWait, which polls.
void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestMulticast : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void membershipChange_data();
    void membershipChange();
    void canJoinOn_data();
    void canJoinOn();

    void relayedToTheGroup_data();
    void relayedToTheGroup();
    void networkThatComesLater();

private:
    bool enterPrivateNetwork();

    PrivateNetwork network{OuterNamespaceVariable, {JoinedNamespaceVariable, OtherNamespaceVariable},
                           QString::fromLatin1(NetworkScript)};
};

void TestMulticast::initTestCase()
{
    qRegisterMetaType<MeterLink::Levels>();
    if (network.inside())
        return;
    // Without the network only the tests that need it are skipped.
    QVERIFY(network.probe(QStringLiteral("cannot make private network namespaces with a bridge and veth pairs "
                                         "here (needs root or CAP_SYS_ADMIN, bridge and veth support): ")));
}

// In the outer run: runs the current row again in a private network of its own and
// returns false. In the inner run: true once the network is the one the set-up made.
bool TestMulticast::enterPrivateNetwork()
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
    for (const char *card : {ServerCard, SecondCard}) {
        if (problem.isEmpty() && !QNetworkInterface::interfaceFromName(QLatin1String(card)).isValid())
            problem = QStringLiteral("no %1 in the server's namespace").arg(QLatin1String(card));
    }
    for (const char *variable : {JoinedNamespaceVariable, OtherNamespaceVariable}) {
        NamespaceSwitch there(namespacePath(variable));
        const QByteArray id = networkNamespaceId();
        if (problem.isEmpty() && (!there.ok() || id == outer || id == server))
            problem = QStringLiteral("a client is not in a namespace of its own");
    }
    if (!problem.isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("refusing to send: ") + problem), __FILE__, __LINE__);
        return false;
    }
    return true;
}

void TestMulticast::membershipChange_data()
{
    QTest::addColumn<QList<MulticastInterface>>("usable");
    QTest::addColumn<QList<MulticastInterface>>("joined");
    QTest::addColumn<QList<MulticastInterface>>("join");
    QTest::addColumn<QList<MulticastInterface>>("leave");

    const MulticastInterface eth0{2, "eth0"};
    const MulticastInterface wlan0{3, "wlan0"};
    const MulticastInterface eth0Again{7, "eth0"};
    using List = QList<MulticastInterface>;

    QTest::newRow("nothing to join") << List{} << List{} << List{} << List{};
    QTest::newRow("first interface") << List{eth0} << List{} << List{eth0} << List{};
    QTest::newRow("all joined") << List{eth0, wlan0} << List{eth0, wlan0} << List{} << List{};
    QTest::newRow("one appears later") << List{eth0, wlan0} << List{eth0} << List{wlan0} << List{};
    QTest::newRow("one goes away") << List{wlan0} << List{eth0, wlan0} << List{} << List{eth0};
    QTest::newRow("all go away") << List{} << List{eth0, wlan0} << List{} << List{eth0, wlan0};
    QTest::newRow("re-made under a new index") << List{eth0Again} << List{eth0} << List{eth0Again} << List{eth0};
    QTest::newRow("renamed") << List{MulticastInterface{2, "lan"}} << List{eth0} << List{MulticastInterface{2, "lan"}}
                             << List{eth0};
}

void TestMulticast::membershipChange()
{
    QFETCH(QList<MulticastInterface>, usable);
    QFETCH(QList<MulticastInterface>, joined);
    QFETCH(QList<MulticastInterface>, join);
    QFETCH(QList<MulticastInterface>, leave);

    const MembershipChange change = ::membershipChange(usable, joined);
    QCOMPARE(change.join, join);
    QCOMPARE(change.leave, leave);
}

void TestMulticast::canJoinOn_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("hasIPv4");
    QTest::addColumn<bool>("joinable");

    const int up = QNetworkInterface::IsUp;
    const int running = QNetworkInterface::IsRunning;
    const int multicast = QNetworkInterface::CanMulticast;
    const int loopback = QNetworkInterface::IsLoopBack;
    QTest::newRow("up, multicast, IPv4") << (up | running | multicast) << true << true;
    // Its cable may come later; the membership waits in the kernel.
    QTest::newRow("up without carrier") << (up | multicast) << true << true;
    QTest::newRow("down") << (running | multicast) << true << false;
    QTest::newRow("no multicast") << (up | running) << true << false;
    QTest::newRow("no IPv4 address") << (up | running | multicast) << false << false;
    QTest::newRow("loopback") << (up | running | multicast | loopback) << true << false;
}

void TestMulticast::canJoinOn()
{
    QFETCH(int, flags);
    QFETCH(bool, hasIPv4);
    QFETCH(bool, joinable);

    QCOMPARE(::canJoinOn(QNetworkInterface::InterfaceFlags(flags), hasIPv4), joinable);
}

void TestMulticast::relayedToTheGroup_data()
{
    QTest::addColumn<int>("ttl");

    QTest::newRow("TTL 1") << 1;
    QTest::newRow("TTL 8") << 8;
}

void TestMulticast::relayedToTheGroup()
{
    if (!enterPrivateNetwork())
        return;
    QFETCH(int, ttl);

    // A client that joins, and a broadcast client on the same segment that does not.
    LinkInNamespace joined(namespacePath(JoinedNamespaceVariable), groupClient(QLatin1String(Group)));
    LinkInNamespace other(namespacePath(OtherNamespaceVariable), groupClient(QString()));
    joined.start();
    other.start();
    QTRY_VERIFY(joined.entered() && other.entered());
    QTRY_COMPARE(joined.health().state, LinkHealth::Silent);
    QTRY_COMPARE(other.health().state, LinkHealth::Silent);
    std::unique_ptr<WireCapture> atJoinedClient;
    {
        NamespaceSwitch there(namespacePath(JoinedNamespaceVariable));
        QVERIFY(there.ok());
        QCOMPARE(joinedGroups().filter(QLatin1String(Group)),
                 QStringList{QStringLiteral("%1 %2").arg(QLatin1String(JoinedLink), QLatin1String(Group))});
        atJoinedClient = std::make_unique<WireCapture>(JoinedLink, WireCapture::Incoming);
        QVERIFY(atJoinedClient->isValid());
    }
    {
        NamespaceSwitch there(namespacePath(OtherNamespaceVariable));
        QVERIFY(there.ok());
        QVERIFY2(joinedGroups().filter(QLatin1String(Group)).isEmpty(), qPrintable(joinedGroups().join(", ")));
    }

    WireCapture chosenCard(ServerCard, WireCapture::Outgoing);
    WireCapture secondCard(SecondCard, WireCapture::Outgoing);
    QVERIFY(chosenCard.isValid() && secondCard.isValid());
    PseudoTerminal console;
    QVERIFY(console.isValid());
    storeServerSettings(console.slavePath(), ttl);
    MainWindow server;
    QCOMPARE(MainWindowTestAccess::linkLamp(server)->health().state, LinkHealth::Silent);

    const QList<QByteArray> frames = {meterFrame({0xC350, 0x0001, 0x1234, 0xFFFF, 0x8000, 0x0000}),
                                      meterFrame({1, 2, 3, 4, 5, 6}), meterFrame(0xAA55),
                                      meterFrame({0xC350, 0xC350, 0, 0, 0x2000, 0x2000})};
    QList<MeterLink::Levels> expected;
    for (const QByteArray &frame : frames) {
        QVERIFY(console.write(frame));
        expected << MeterFrame::decodeLevels(frame.constData());
        // One at a time, so the serial line cannot join two writes into one read.
        QTRY_COMPARE(server.meterTargets(), expected.last());
    }
    QTRY_COMPARE(joined.levels().size(), frames.size());
    QTest::qWait(SettleMs);
    QCOMPARE(joined.levels(), expected);
    QCOMPARE(joined.health().state, LinkHealth::Live);
    // Byte for byte where the client is.
    const QList<WirePacket> arrived = atJoinedClient->take();
    QCOMPARE(arrived.size(), frames.size());
    for (int i = 0; i < arrived.size(); ++i) {
        QCOMPARE(arrived.at(i).payload, frames.at(i));
        QCOMPARE(arrived.at(i).source, QHostAddress(QLatin1String(ServerAddress)));
        QCOMPARE(arrived.at(i).destination, QHostAddress(QLatin1String(Group)));
    }
    QVERIFY2(other.levels().isEmpty(), qPrintable(QString::number(other.levels().size())));
    QCOMPARE(MainWindowTestAccess::linkLamp(server)->health().state, LinkHealth::Live);

    // On the wire: every frame, to the group, from the chosen card, with the TTL chosen.
    const QList<WirePacket> sent = chosenCard.take();
    QCOMPARE(sent.size(), frames.size());
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(sent.at(i).payload, frames.at(i));
        QCOMPARE(sent.at(i).ttl, ttl);
        QCOMPARE(sent.at(i).source, QHostAddress(QLatin1String(ServerAddress)));
        QCOMPARE(sent.at(i).destination, QHostAddress(QLatin1String(Group)));
    }
    QCOMPARE(secondCard.take().size(), 0);

    // A frame to the group from a host that is not the server moves nothing.
    {
        NamespaceSwitch there(namespacePath(OtherNamespaceVariable));
        QVERIFY(there.ok());
        QUdpSocket foreign;
        QVERIFY(foreign.bind(QHostAddress(QLatin1String(OtherAddress)), 0));
        QCOMPARE(foreign.writeDatagram(meterFrame(0x1111), QHostAddress(QLatin1String(Group)), RelayPort),
                 qint64(MeterFrame::Size));
    }
    // It did arrive, and was dropped for its sender.
    QList<WirePacket> foreignArrived;
    QTRY_VERIFY((foreignArrived += atJoinedClient->take()).size() == 1);
    QCOMPARE(foreignArrived.first().source, QHostAddress(QLatin1String(OtherAddress)));
    QTest::qWait(SettleMs);
    QCOMPARE(joined.levels(), expected);
}

void TestMulticast::networkThatComesLater()
{
    if (!enterPrivateNetwork())
        return;
    constexpr int InterfaceAfterMs = 3000;
    QVERIFY(runScript(TakeDownScript));
    QVERIFY(!QNetworkInterface::interfaceFromName(QLatin1String(ServerCard)).isValid());

    PseudoTerminal console;
    QVERIFY(console.isValid());
    storeServerSettings(console.slavePath(), 8);
    MainWindow server;
    LinkLamp *lamp = MainWindowTestAccess::linkLamp(server);
    QList<QColor> serverColours{LinkLamp::colorFor(lamp->health().state)};
    connect(MainWindowTestAccess::link(server), &MeterLink::healthChanged,
            [&](const LinkHealth &h) { serverColours << LinkLamp::colorFor(h.state); });
    LinkInNamespace client(namespacePath(JoinedNamespaceVariable), groupClient(QLatin1String(Group)));
    client.start();
    QTRY_VERIFY(client.entered() && !client.healths().isEmpty());

    // The relay's trouble is its own: the server's quiet line is silent, not down.
    QCOMPARE(lamp->health().state, LinkHealth::Silent);
    QVERIFY2(lamp->health().relayProblem.contains(QStringLiteral("trying again")), qPrintable(lamp->health().description()));
    QCOMPARE(client.health().state, LinkHealth::Down);
    QVERIFY2(client.health().reason.contains(QStringLiteral("no network interface")),
             qPrintable(client.health().reason));

    // Waiting for the network costs next to nothing: single shots every 2 s, no spin.
    const qint64 ticksBefore = processCpuTicks();
    idleFor(InterfaceAfterMs);
    const qint64 ticks = processCpuTicks() - ticksBefore;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    QVERIFY(ticksBefore >= 0 && ticksPerSecond > 0);
    QVERIFY2(ticks * 1000 / ticksPerSecond < 100,
             qPrintable(QStringLiteral("%1 ms of CPU while waiting 3 s").arg(ticks * 1000 / ticksPerSecond)));
    QCOMPARE(lamp->health().state, LinkHealth::Silent);
    QVERIFY(!lamp->health().relayProblem.isEmpty());
    QCOMPARE(client.health().state, LinkHealth::Down);

    QVERIFY(runScript(BringUpScript));
    QElapsedTimer sinceUp;
    sinceUp.start();
    QTimer consoleFeed;
    int sent = 0;
    connect(&consoleFeed, &QTimer::timeout, [&] { console.write(meterFrame(quint16(1000 + sent++))); });
    consoleFeed.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(lamp->health().state == LinkHealth::Live && lamp->health().relayProblem.isEmpty()
                                 && client.health().state == LinkHealth::Live,
                             InterfaceAfterMs);
    consoleFeed.stop();
    qInfo("server and client live %lld ms after the interfaces came", sinceUp.elapsed());

    // The client red while waiting, the server amber with the relay's mark (its line is
    // quiet); both green at the end.
    QCOMPARE(serverColours.first(), LinkLamp::colorFor(LinkHealth::Silent));
    QCOMPARE(serverColours.last(), LinkLamp::colorFor(LinkHealth::Live));
    QCOMPARE(LinkLamp::colorFor(client.healths().first().state), LinkLamp::colorFor(LinkHealth::Down));
    QCOMPARE(LinkLamp::colorFor(client.healths().last().state), LinkLamp::colorFor(LinkHealth::Live));
    QCOMPARE(lamp->health().state, LinkHealth::Live);
    {
        NamespaceSwitch there(namespacePath(JoinedNamespaceVariable));
        QVERIFY(there.ok());
        QVERIFY2(joinedGroups().contains(QStringLiteral("%1 %2").arg(QLatin1String(JoinedLink), QLatin1String(Group))),
                 qPrintable(joinedGroups().join(", ")));
    }
}

LEVMARK_TEST_MAIN(TestMulticast)
#include "tst_multicast.moc"
