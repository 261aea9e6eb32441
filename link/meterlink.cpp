#include "meterlink.h"

#include "linklog.h"
#include "serialdevice.h"

#include <QDebug>
#include <QHostAddress>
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
    if (udp) {
        udp->close();
        udp->deleteLater();
    }
    udp = new QUdpSocket(this);

    if (settings.isServer) {
        if (exceedsPortRange(settings.serverPort)) {
            udpProblem = tr("relay port %1 is above 65535").arg(settings.serverPort);
            return;
        }
        const quint16 port = socketPort(settings.serverPort);
        if (!udp->bind(QHostAddress(settings.serverHost), port, QAbstractSocket::DefaultForPlatform))
            udpProblem = tr("relay cannot bind to %1:%2: %3").arg(settings.serverHost).arg(port).arg(udp->errorString());
        // Qt binds a host that is no address to every interface instead of failing,
        // and an IPv6 socket cannot send the IPv4 broadcast.
        else if (!isDottedQuadIPv4(settings.serverHost))
            udpProblem = tr("relay host \"%1\" is not an IPv4 address").arg(settings.serverHost);
        return;
    }

    // The title shows the whole number, also one too large to bind.
    const uint port = portNumber(settings.clientPort);
    const bool inRange = !exceedsPortRange(settings.clientPort);
    const bool bound = inRange && udp->bind(socketPort(settings.clientPort), QAbstractSocket::DefaultForPlatform);
    connect(udp, &QUdpSocket::readyRead, this, &MeterLink::udpReceive);
    qDebug() << "bind to port " << port << " - " << bound;
    setTitle(QStringLiteral("Levmark") + QStringLiteral(" - (") + QString::number(port) + QStringLiteral(")"));

    if (!inRange)
        udpProblem = tr("port %1 is above 65535").arg(settings.clientPort);
    else if (!bound)
        udpProblem = tr("cannot bind to port %1: %2").arg(socketPort(settings.clientPort)).arg(udp->errorString());
    else if (!isPlainUnicastIPv4(settings.clientHost))
        udpProblem = tr("host \"%1\" is not a usable IPv4 address").arg(settings.clientHost);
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

    // An unbound socket would bind itself to any address at the first send.
    if (udp && isUdpServer() && !exceedsPortRange(settings.serverPort)) {
        const quint16 port = socketPort(settings.serverPort);
        udp->writeDatagram(frame, MeterFrame::Size, QHostAddress(QHostAddress::Broadcast), port);
    }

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
    else if (settings.isServer)
        next.source = tr("%1, relay to UDP port %2").arg(serialSource).arg(portNumber(settings.serverPort));
    else
        next.source = tr("UDP port %1 from %2").arg(portNumber(settings.clientPort)).arg(settings.clientHost);

    if (usesSerial() && !serialProblem.isEmpty()) {
        next.state = LinkHealth::Down;
        next.reason = serialProblem;
    } else if (settings.useUdp && !udpProblem.isEmpty()) {
        next.state = LinkHealth::Down;
        next.reason = udpProblem;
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
