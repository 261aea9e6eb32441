#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

// A reader of TSL UMD protocol V5.0 packets as sent over UDP, after TSL Products'
// "TSL UMD Protocol" (the V5.0 section; also reproduced in EVS's Synapse manual):
// PBC, VER, FLAGS, SCREEN, then display messages INDEX, CONTROL, LENGTH, TEXT.
// 16-bit values are little-endian.
namespace Tsl {

constexpr int MaxPacket = 2048;           // the protocol's largest UDP packet
constexpr quint16 BroadcastIndex = 0xFFFF; // every display
constexpr quint8 Version = 0;             // V5.00: VER is the minor version

enum class Lamp { Right, Text, Left };
// A lamp's state: 0 off, 1 red, 2 green, 3 amber.
enum class Colour : quint8 { Off = 0, Red = 1, Green = 2, Amber = 3 };

struct Display
{
    quint16 index = 0;
    Colour right = Colour::Off;
    Colour text = Colour::Off;
    Colour left = Colour::Off;
    quint8 brightness = 0;
    // CONTROL bit 15: what follows is control data, not a display's text and tallies.
    bool controlData = false;
    QString label;

    Colour lamp(Lamp which) const { return which == Lamp::Right ? right : which == Lamp::Text ? text : left; }
};

struct Packet
{
    quint16 screen = 0;
    bool utf16 = false;
    // FLAGS bit 1: the packet carries screen control data and no display messages.
    bool screenControl = false;
    QVector<Display> displays;
};

struct Read
{
    Packet packet;
    // Why the packet was refused; empty when it was read.
    QString problem;
    bool ok() const { return problem.isEmpty(); }
};

Read readPacket(const QByteArray &datagram);

// What a display message says about one display: lit in that colour, or not; nothing
// when the packet has no word on it (another display, or control data only).
enum class Tally { Unknown, Lit, Dark };
Tally tallyOf(const Packet &packet, quint16 index, Lamp lamp, Colour colour);

} // namespace Tsl
