#include "meterlink.h"

#include "linklog.h"
#include "serialdevice.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

#include <poll.h>

namespace {

QString retrying()
{
    return MeterLink::tr("trying again every %1 s").arg(MeterLink::RetryMs / 1000);
}

// A hung-up line reads as end of file, which sets no error number: the port's own
// text then names whatever failed last, often nothing to do with the line.
QString lossReason(QSerialPort *port, QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::ReadError) {
        pollfd line = {int(port->handle()), POLLIN, 0};
        if (::poll(&line, 1, 0) == 1 && (line.revents & POLLHUP))
            return MeterLink::tr("the device hung up");
    }
    return port->errorString();
}

} // namespace

MeterLink::MeterLink(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<LinkHealth>();

    udp = new QUdpSocket(this);

    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(RetryMs);
    connect(retryTimer, &QTimer::timeout, this, &MeterLink::openSerialPort);

    udpRetryTimer = new QTimer(this);
    udpRetryTimer->setSingleShot(true);
    udpRetryTimer->setInterval(RetryMs);
    connect(udpRetryTimer, &QTimer::timeout, this, &MeterLink::udpRetry);

    silenceTimer = new QTimer(this);
    silenceTimer->setSingleShot(true);
    connect(silenceTimer, &QTimer::timeout, this, &MeterLink::silenceCheck);
}

MeterLink::~MeterLink()
{
    if (serial && serial->isOpen())
        serial->close();
}

void MeterLink::open(const LinkSettings &linkSettings)
{
    settings = linkSettings;
    opening = true;
    retryTimer->stop();
    closeSerialPort();
    serialProblem.clear();
    udpProblem.clear();
    frameSeen = false;
    silenceTimer->stop();

    if (usesSerial())
        openSerialPort();

    if (!settings.useUdp) {
        // With UDP off nothing may arrive by UDP: a client socket left from an
        // earlier choice would fight the serial levels on the same meters.
        if (udp)
            udp->close();
        udpRetryTimer->stop();
    } else {
        openUdp();
    }
    opening = false;
    updateHealth();
}

// ---- Serial port -----------------------------------------------------------------

void MeterLink::closeSerialPort()
{
    if (!serial)
        return;
    serial->close();
    // Possibly inside one of its own signals: it goes once that has returned.
    serial->disconnect(this);
    serial->deleteLater();
    serial = nullptr;
}

void MeterLink::openSerialPort()
{
    closeSerialPort();
    // Each opening starts afresh: half a frame from before a loss must not join the
    // first bytes after it, and only a frame on this opening makes the levels live.
    // The count of broken frames goes on: monitoring reads it as a counter.
    dropped += frameAssembler.brokenFrames();
    frameAssembler = MeterFrameAssembler();
    frameSeen = false;
    silenceTimer->stop();
    serial = new QSerialPort(settings.serialPortName, this);
    serial->setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    serial->setDataBits(QSerialPort::Data8);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
    connect(serial, &QSerialPort::readyRead, this, &MeterLink::onDataAvailable);
    connect(serial, &QSerialPort::errorOccurred, this, &MeterLink::serialError);
    setTitle(QStringLiteral("Levmark") + QStringLiteral(" - (") + settings.serialPortName + QStringLiteral(")"));

    if (settings.serialPortName.isEmpty()) {
        serialProblem = tr("no serial port chosen");
        closeSerialPort();
    } else if (const QString refused = serialDeviceProblem(settings.serialPortName); !refused.isEmpty()) {
        // Not retried: a path that is no terminal stays one until the choice changes.
        serialProblem = refused;
        closeSerialPort();
    } else if (serial->open(QIODevice::ReadWrite)) {
        serialProblem.clear();
        leaveExclusiveMode(int(serial->handle()));
    } else {
        serialFailed(tr("cannot open: %1").arg(serial->errorString()));
        return;
    }
    updateHealth();
}

void MeterLink::serialError(QSerialPort::SerialPortError error)
{
    // A port that fails to open reports that through open(); here only a port that
    // was open and went away counts. A pulled adapter or a closed pseudo-terminal
    // keeps its notifier firing, so the port must be closed, not read again.
    auto *port = qobject_cast<QSerialPort *>(sender());
    if (port != serial || !port->isOpen())
        return;
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    const QString reason = tr("lost: %1").arg(lossReason(port, error));
    // Closed once the port's own notification has returned; by then it may have been
    // replaced, and a new port may even sit at the old one's address.
    const QPointer<QSerialPort> lost(port);
    QTimer::singleShot(0, this, [this, lost, reason] {
        if (lost && lost == serial)
            serialFailed(reason);
    });
}

void MeterLink::serialFailed(const QString &reason)
{
    closeSerialPort();
    serialProblem = reason + QStringLiteral("; ") + retrying();
    retryTimer->start();
    updateHealth();
}

void MeterLink::onDataAvailable()
{
    qCDebug(lcLinkData) << "data arrived.. ";
    if (!serial)
        return;
    // Exactly what is there: readAll() allocates and copies 16 KiB for every frame.
    const QList<QByteArray> frames = frameAssembler.feed(serial->read(serial->bytesAvailable()));
    for (const QByteArray &frame : frames)
        processMeterFrame(frame.constData());
}

// ---- UDP -------------------------------------------------------------------------

void MeterLink::openUdp()
{
    udpRetryTimer->stop();
    sendProblem.clear();
    if (settings.isServer) {
        bindUdp();
    } else {
        // The title shows the whole number; only the bind wraps it to 16 bits.
        const uint port = portNumber(settings.clientPort);
        const bool bound = bindUdp();
        qDebug() << "bind to port " << port << " - " << bound;
        setTitle(QStringLiteral("Levmark") + QStringLiteral(" - (") + QString::number(port) + QStringLiteral(")"));
    }
    scheduleUdpRetry();
}

// A fresh socket, bound as the role needs. A failed bind is tried again; what the
// settings themselves get wrong waits for a new opening.
bool MeterLink::bindUdp()
{
    if (udp) {
        udp->close();
        udp->disconnect(this);
        udp->deleteLater();
    }
    udp = new QUdpSocket(this);
    // The closed socket took its memberships with it.
    joinedInterfaces.clear();
    joinProblem.clear();

    if (settings.isServer) {
        if (exceedsPortRange(settings.serverPort)) {
            udpBound = false;
            udpProblem = tr("relay port %1 is above 65535").arg(settings.serverPort);
            return false;
        }
        const quint16 port = socketPort(settings.serverPort);
        // IPv4 always: an IPv6 socket cannot send to an IPv4 broadcast or group.
        const QHostAddress card = relaysFromAnyCard(settings.serverHost) ? QHostAddress(QHostAddress::AnyIPv4)
                                                                         : QHostAddress(settings.serverHost);
        udpBound = udp->bind(card, port, QAbstractSocket::DefaultForPlatform);
        if (!udpBound) {
            udpProblem = tr("relay cannot bind to %1:%2: %3").arg(card.toString()).arg(port).arg(udp->errorString())
                         + QStringLiteral("; ") + retrying();
            return false;
        }
        udpProblem = udpSettingsProblem();
        if (udpProblem.isEmpty() && !settings.relayGroup.isEmpty()) {
            udp->setSocketOption(QAbstractSocket::MulticastTtlOption, settings.relayTtl);
            // The bound address picks the card already; the option says so to the kernel
            // too. From any card, the kernel's routes pick one.
            const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
            for (const QNetworkInterface &i : interfaces) {
                for (const QNetworkAddressEntry &entry : i.addressEntries()) {
                    if (entry.ip() == card)
                        udp->setMulticastInterface(i);
                }
            }
        }
        return true;
    }

    connect(udp, &QUdpSocket::readyRead, this, &MeterLink::udpReceive);
    if (exceedsPortRange(settings.clientPort)) {
        udpBound = false;
        udpProblem = tr("port %1 is above 65535").arg(settings.clientPort);
        return false;
    }
    const quint16 port = socketPort(settings.clientPort);
    // An IPv4 group can be joined only on an IPv4 socket.
    udpBound = settings.receiveGroup.isEmpty()
                   ? udp->bind(port, QAbstractSocket::DefaultForPlatform)
                   : udp->bind(QHostAddress(QHostAddress::AnyIPv4), port, QAbstractSocket::DefaultForPlatform);
    if (!udpBound) {
        udpProblem = tr("cannot bind to port %1: %2").arg(port).arg(udp->errorString()) + QStringLiteral("; ")
                     + retrying();
        return false;
    }
    udpProblem = udpSettingsProblem();
    if (udpProblem.isEmpty() && joinsGroup()) {
        receiveOnlyJoinedGroups(udp->socketDescriptor());
        updateMemberships();
    }
    return true;
}

// What no retry can mend: an address or hop limit the role cannot use.
QString MeterLink::udpSettingsProblem() const
{
    if (settings.isServer) {
        // A host that is no dotted address means any card; a dotted one must be a
        // card's own unicast address.
        if (const QString card = serverCardProblem(settings.serverHost); !card.isEmpty())
            return tr("relay host %1").arg(card);
        if (settings.relayGroup.isEmpty())
            return QString();
        if (!isMulticastGroup(settings.relayGroup))
            return tr("relay group \"%1\" is not a multicast group").arg(settings.relayGroup);
        if (settings.relayTtl < MulticastTtl::Minimum || settings.relayTtl > MulticastTtl::Maximum)
            return tr("relay TTL %1 is not a whole number from %2 to %3")
                .arg(relayTtlText(settings))
                .arg(MulticastTtl::Minimum)
                .arg(MulticastTtl::Maximum);
        return QString();
    }
    if (!isPlainUnicastIPv4(settings.clientHost))
        return tr("host \"%1\" is not a usable IPv4 address").arg(settings.clientHost);
    // Port 0 binds a port of the system's choosing, which no relay sends to.
    if (socketPort(settings.clientPort) == 0)
        return tr("port \"%1\" is no port to listen on: 0 would be any port").arg(settings.clientPort);
    if (!settings.receiveGroup.isEmpty() && !isMulticastGroup(settings.receiveGroup))
        return tr("group \"%1\" is not a multicast group").arg(settings.receiveGroup);
    return QString();
}

// Only through a socket bound as chosen: an unbound one would send from any address.
void MeterLink::relayFrame(const char *frame)
{
    if (!udp || !isUdpServer() || !udpBound || !udpProblem.isEmpty())
        return;
    const quint16 port = socketPort(settings.serverPort);
    const QHostAddress target = settings.relayGroup.isEmpty() ? QHostAddress(QHostAddress::Broadcast)
                                                              : QHostAddress(settings.relayGroup);
    if (udp->writeDatagram(frame, MeterFrame::Size, target, port) < 0) {
        const QString problem = tr("relay cannot send to %1:%2: %3").arg(target.toString()).arg(port).arg(udp->errorString())
                                + QStringLiteral("; ") + retrying();
        if (problem != sendProblem) {
            sendProblem = problem;
            updateHealth();
        }
        scheduleUdpRetry();
    } else if (!sendProblem.isEmpty()) {
        sendProblem.clear();
        updateHealth();
    }
}

bool MeterLink::joinsGroup() const
{
    return settings.useUdp && !settings.isServer && !settings.receiveGroup.isEmpty();
}

// One log line for every interface joined or left.
void MeterLink::updateMemberships()
{
    const quint32 group = QHostAddress(settings.receiveGroup).toIPv4Address();
    const MembershipChange change = membershipChange(joinableInterfaces(), joinedInterfaces);
    for (const MulticastInterface &gone : change.leave) {
        // Fails harmlessly when the interface no longer exists: the kernel left for it.
        leaveGroup(udp->socketDescriptor(), group, gone.index);
        joinedInterfaces.removeAll(gone);
        qCInfo(lcLink).noquote() << tr("left group %1 on %2").arg(settings.receiveGroup, gone.name);
    }
    QString failed;
    for (const MulticastInterface &fresh : change.join) {
        const QString error = joinGroup(udp->socketDescriptor(), group, fresh.index);
        if (!error.isEmpty()) {
            if (failed.isEmpty())
                failed = tr("cannot join group %1 on %2: %3").arg(settings.receiveGroup, fresh.name, error);
            continue;
        }
        joinedInterfaces << fresh;
        qCInfo(lcLink).noquote() << tr("joined group %1 on %2").arg(settings.receiveGroup, fresh.name);
    }
    if (failed.isEmpty() && joinedInterfaces.isEmpty())
        failed = tr("no network interface to join group %1 on").arg(settings.receiveGroup);
    joinProblem = failed.isEmpty() ? QString() : failed + QStringLiteral("; ") + retrying();
}

void MeterLink::udpRetry()
{
    if (!settings.useUdp)
        return;
    if (!udpBound || !sendProblem.isEmpty())
        bindUdp();
    else if (joinsGroup() && udpProblem.isEmpty())
        updateMemberships();
    scheduleUdpRetry();
    updateHealth();
}

// A single shot at a time, armed only while something is to be tried again or
// watched: nothing runs while the link is fine.
void MeterLink::scheduleUdpRetry()
{
    // A port out of range stays out of range until the choice changes.
    const bool needed = settings.useUdp && !exceedsPortRange(settings.isServer ? settings.serverPort : settings.clientPort)
                        && (!udpBound || !sendProblem.isEmpty() || joinsGroup());
    if (needed && !udpRetryTimer->isActive())
        udpRetryTimer->start();
}

QString MeterLink::udpReason() const
{
    if (!udpProblem.isEmpty())
        return udpProblem;
    if (!sendProblem.isEmpty())
        return sendProblem;
    return joinProblem;
}

void MeterLink::udpReceive()
{
    qCDebug(lcLinkData) << "udpReceive";
    auto *socket = qobject_cast<QUdpSocket *>(sender());
    if (!socket)
        socket = udp;
    const QHostAddress expectedSender(settings.clientHost);
    while (socket->hasPendingDatagrams()) {
        char frame[MeterFrame::Size];
        QHostAddress from;
        // A read that fails leaves the rest for the next notification rather than spin.
        if (socket->pendingDatagramSize() != MeterFrame::Size) {
            if (socket->readDatagram(nullptr, 0) < 0)
                break;
            ++dropped;
            continue;
        }
        const qint64 read = socket->readDatagram(frame, sizeof frame, &from);
        if (read < 0)
            break;
        bool isIPv4 = false;
        const QHostAddress sender(from.toIPv4Address(&isIPv4));
        if (read != MeterFrame::Size || !isIPv4 || expectedSender.isNull() || sender != expectedSender
            || !MeterFrame::hasMarkers(QByteArray::fromRawData(frame, sizeof frame))) {
            ++dropped;
            continue;
        }
        processMeterFrame(frame);
    }
}

// ---- Frames and health -----------------------------------------------------------

void MeterLink::processMeterFrame(const char *frame)
{
    ++accepted;
    emit levelsReceived(MeterFrame::decodeLevels(frame));

    relayFrame(frame);

    // Cheap enough for every frame; the silence timer itself fires at most every 2 s.
    sinceLastFrame.start();
    frameSeen = true;
    if (!silenceTimer->isActive())
        silenceTimer->start(SilenceMs);
    if (currentHealth.state == LinkHealth::Silent)
        updateHealth();
}

void MeterLink::silenceCheck()
{
    const qint64 left = SilenceMs - sinceLastFrame.elapsed();
    if (frameSeen && left > 0) {
        silenceTimer->start(int(left));
        return;
    }
    updateHealth();
}

void MeterLink::setTitle(const QString &title)
{
    currentTitle = title;
    emit titleChanged(title);
}

void MeterLink::updateHealth()
{
    if (opening)
        return;
    LinkHealth next;
    const QString serialSource = tr("serial port %1").arg(settings.serialPortName);
    if (!settings.useUdp)
        next.source = serialSource;
    else if (settings.isServer && settings.relayGroup.isEmpty())
        next.source = tr("%1, relay to UDP port %2").arg(serialSource).arg(portNumber(settings.serverPort));
    else if (settings.isServer)
        next.source = tr("%1, relay to group %2 at UDP port %3, TTL %4")
                          .arg(serialSource, settings.relayGroup)
                          .arg(portNumber(settings.serverPort))
                          .arg(settings.relayTtl);
    else if (settings.receiveGroup.isEmpty())
        next.source = tr("UDP port %1 from %2").arg(portNumber(settings.clientPort)).arg(settings.clientHost);
    else
        next.source = tr("group %1 at UDP port %2 from %3")
                          .arg(settings.receiveGroup)
                          .arg(portNumber(settings.clientPort))
                          .arg(settings.clientHost);

    if (isUdpServer()) {
        if (relaysFromAnyCard(settings.serverHost))
            next.source += tr(" from any card");
        next.relayProblem = udpReason();
    }

    if (usesSerial() && !serialProblem.isEmpty()) {
        next.state = LinkHealth::Down;
        next.reason = serialProblem;
    } else if (settings.useUdp && !settings.isServer && !udpReason().isEmpty()) {
        next.state = LinkHealth::Down;
        next.reason = udpReason();
    } else if (frameSeen && sinceLastFrame.elapsed() < SilenceMs) {
        next.state = LinkHealth::Live;
    } else {
        next.state = LinkHealth::Silent;
        next.reason = frameSeen ? tr("no valid frame for %1 s").arg(SilenceMs / 1000) : tr("no frame yet");
    }

    if (next == currentHealth)
        return;
    currentHealth = next;
    qCInfo(lcLink).noquote() << currentHealth.description();
    emit healthChanged(currentHealth);
}
