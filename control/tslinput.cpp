#include "tslinput.h"

#include "controllog.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

TslInput::TslInput(const QString &address, quint16 port, const QStringList &allow, QObject *parent)
    : QObject(parent)
    , filter(allow)
{
    clock.start();
    noticeTimer.setSingleShot(true);
    noticeTimer.setInterval(int(RefusalNotice::IntervalMs));
    connect(&noticeTimer, &QTimer::timeout, this, [this] {
        if (const auto line = notice.flush(clock.elapsed()))
            qCWarning(lcControl).noquote() << QStringLiteral("TSL: %1").arg(*line);
    });
    for (const QString &entry : filter.ignored())
        qCWarning(lcControl).noquote()
            << QStringLiteral("TSL: tsl_allow entry \"%1\" is no address or network: ignored").arg(entry);

    const QHostAddress host(address);
    if (host.isNull()) {
        why = QStringLiteral("TSL does not listen: \"%1\" is not an address of this machine").arg(address);
        qCWarning(lcControl).noquote() << why;
        return;
    }
    socket = new QUdpSocket(this);
    // Not shared: a port another program holds is a problem to tell, not a port to split.
    if (!socket->bind(host, port, QAbstractSocket::DontShareAddress)) {
        why = QStringLiteral("TSL cannot listen at %1 port %2: %3").arg(address).arg(port).arg(socket->errorString());
        qCWarning(lcControl).noquote() << why;
        delete socket;
        socket = nullptr;
        return;
    }
    connect(socket, &QUdpSocket::readyRead, this, &TslInput::readDatagrams);
}

bool TslInput::listening() const
{
    return socket != nullptr;
}

quint16 TslInput::port() const
{
    return socket ? socket->localPort() : 0;
}

void TslInput::watch(quint16 index, Tsl::Lamp lamp, Tsl::Colour colour)
{
    watchedIndex = index;
    watchedLamp = lamp;
    watchedColour = colour;
    onAir.reset();
}

void TslInput::readDatagrams()
{
    readAgain = false;
    for (int i = 0; i < DatagramsPerTurn && socket->hasPendingDatagrams(); ++i) {
        // One byte more than a packet may have, so that a longer datagram shows as too long.
        const QNetworkDatagram datagram = socket->receiveDatagram(Tsl::MaxPacket + 1);
        const QHostAddress sender = SenderFilter::plain(datagram.senderAddress());
        if (!filter.accepts(sender)) {
            ++tally.refused;
            if (const auto line = notice.refused(sender.toString(), clock.elapsed()))
                qCWarning(lcControl).noquote() << QStringLiteral("TSL: %1").arg(*line);
            else if (!noticeTimer.isActive())
                noticeTimer.start();
            continue;
        }
        const Tsl::Read read = Tsl::readPacket(datagram.data());
        if (!read.ok()) {
            ++tally.malformed;
            qCDebug(lcControl).noquote()
                << QStringLiteral("TSL: packet from %1 refused: %2").arg(sender.toString(), read.problem);
            continue;
        }
        ++tally.accepted;
        const Tsl::Tally state = Tsl::tallyOf(read.packet, watchedIndex, watchedLamp, watchedColour);
        if (state == Tsl::Tally::Unknown)
            continue;
        const bool lit = state == Tsl::Tally::Lit;
        if (onAir == lit)
            continue;
        onAir = lit;
        emit commanded(ControlCommand::onAir(lit, QStringLiteral("TSL ") + sender.toString()));
    }
    // The rest on a later turn: readyRead does not come again for datagrams already waiting.
    if (socket->hasPendingDatagrams() && !readAgain) {
        readAgain = true;
        QMetaObject::invokeMethod(this, &TslInput::readDatagrams, Qt::QueuedConnection);
    }
}
