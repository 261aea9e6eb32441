#pragma once

#include <QByteArray>
#include <QList>
#include <array>

// The console's meter frame: AA AA, six big-endian 16-bit levels, 55 55.
namespace MeterFrame {
constexpr int Size = 16;
constexpr int LevelCount = 6;
constexpr unsigned char StartMarker = 0xAA;
constexpr unsigned char EndMarker = 0x55;
// A raw count r stands for r / 1000 - 50 dB.
constexpr double FloordB = -50.0;

bool hasMarkers(const QByteArray &frame);
// Levels in dB, meter index order; frame must hold at least Size bytes.
std::array<double, LevelCount> decodeLevels(const char *frame);
} // namespace MeterFrame

// Cuts the serial byte stream into meter frames, however the operating system
// splits it into reads. Holds fewer than 16 pending bytes between reads.
class MeterFrameAssembler
{
public:
    // Appends one read and returns the frames it completes, in order.
    QList<QByteArray> feed(const QByteArray &chunk);

    int pendingBytes() const { return pending.size() + (heldCarriageReturn ? 1 : 0); }
    // Starts of frames (AA AA) that turned out to be none: a broken or cut frame.
    quint64 brokenFrames() const { return broken; }

private:
    void takeFrames(QList<QByteArray> &frames);

    QByteArray pending;
    // A CR at the end of a read waits for the next byte: a CR before an LF is dropped.
    bool heldCarriageReturn = false;
    quint64 broken = 0;
};
