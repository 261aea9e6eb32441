#include "tslpacket.h"

namespace Tsl {

namespace {

quint16 word(const QByteArray &bytes, int at)
{
    return quint16(quint8(bytes[at])) | quint16(quint8(bytes[at + 1])) << 8;
}

Colour colourAt(quint16 control, int shift)
{
    return Colour((control >> shift) & 0x3);
}

Read refused(const QString &why)
{
    Read read;
    read.problem = why;
    return read;
}

constexpr int HeaderSize = 6;  // PBC, VER, FLAGS, SCREEN
constexpr int MessageHead = 6; // INDEX, CONTROL, LENGTH

} // namespace

Read readPacket(const QByteArray &datagram)
{
    if (datagram.size() > MaxPacket)
        return refused(
            QStringLiteral("%1 bytes, more than the %2 a packet may have").arg(datagram.size()).arg(MaxPacket));
    if (datagram.size() < HeaderSize)
        return refused(QStringLiteral("%1 bytes, too short for a packet's header").arg(datagram.size()));
    const int count = word(datagram, 0);
    if (count + 2 > datagram.size())
        return refused(
            QStringLiteral("the byte count says %1 bytes follow, but %2 do").arg(count).arg(datagram.size() - 2));
    if (count + 2 < HeaderSize)
        return refused(QStringLiteral("the byte count says %1 bytes follow, too few for the header").arg(count));
    const quint8 version = quint8(datagram[2]);
    if (version != Version)
        return refused(QStringLiteral("version 5.%1, not 5.0").arg(version));
    const quint8 flags = quint8(datagram[3]);

    Read read;
    Packet &packet = read.packet;
    packet.utf16 = flags & 0x01;
    packet.screenControl = flags & 0x02;
    packet.screen = word(datagram, 4);
    // Bytes past the byte count are no part of the packet.
    const int end = count + 2;
    if (packet.screenControl)
        return read;
    int at = HeaderSize;
    while (at < end) {
        if (end - at < MessageHead)
            return refused(QStringLiteral("a display message cut short at byte %1").arg(at));
        Display display;
        display.index = word(datagram, at);
        const quint16 control = word(datagram, at + 2);
        const int length = word(datagram, at + 4);
        at += MessageHead;
        if (length > end - at)
            return refused(
                QStringLiteral("a display message's length says %1 bytes, but %2 remain").arg(length).arg(end - at));
        display.controlData = control & 0x8000;
        if (!display.controlData) {
            display.right = colourAt(control, 0);
            display.text = colourAt(control, 2);
            display.left = colourAt(control, 4);
            display.brightness = quint8((control >> 6) & 0x3);
            if (packet.utf16) {
                if (length % 2)
                    return refused(QStringLiteral("an odd length, %1 bytes, for UTF-16 text").arg(length));
                QString text(length / 2, Qt::Uninitialized);
                for (int i = 0; i < length / 2; ++i)
                    text[i] = QChar(word(datagram, at + 2 * i));
                display.label = text;
            } else {
                display.label = QString::fromLatin1(datagram.constData() + at, length);
            }
        }
        at += length;
        packet.displays.append(display);
    }
    return read;
}

Tally tallyOf(const Packet &packet, quint16 index, Lamp lamp, Colour colour)
{
    Tally tally = Tally::Unknown;
    // The last message for the display wins, as it would on a display updated in turn.
    for (const Display &display : packet.displays) {
        if (display.controlData || (display.index != index && display.index != BroadcastIndex))
            continue;
        tally = display.lamp(lamp) == colour ? Tally::Lit : Tally::Dark;
    }
    return tally;
}

} // namespace Tsl
