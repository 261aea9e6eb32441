#include "meterframe.h"

#include <QList>

namespace MeterFrame {

bool hasMarkers(const QByteArray &frame)
{
    return frame.size() == Size
        && static_cast<unsigned char>(frame[0]) == StartMarker
        && static_cast<unsigned char>(frame[1]) == StartMarker
        && static_cast<unsigned char>(frame[14]) == EndMarker
        && static_cast<unsigned char>(frame[15]) == EndMarker;
}

std::array<double, LevelCount> decodeLevels(const char *frame)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(frame);
    std::array<double, LevelCount> levels;
    for (int k = 0; k < LevelCount; ++k) {
        const int raw = bytes[2 + 2 * k] * 256 + bytes[3 + 2 * k];
        levels[k] = raw / 1000.0 - 50.0;
    }
    return levels;
}

} // namespace MeterFrame

QList<QByteArray> MeterFrameAssembler::feed(const QByteArray &chunk)
{
    constexpr char CR = '\r';
    constexpr char LF = '\n';

    // The console's line discipline may turn each LF into CR LF, also inside the
    // levels; undo it across read boundaries.
    QByteArray cleaned;
    cleaned.reserve(chunk.size() + 1);
    for (int i = 0; i < chunk.size(); ++i) {
        const char byte = chunk[i];
        if (heldCarriageReturn) {
            heldCarriageReturn = false;
            if (byte != LF)
                cleaned.append(CR);
        }
        if (byte == CR) {
            heldCarriageReturn = true;
            continue;
        }
        cleaned.append(byte);
    }

    pending.append(cleaned);
    QList<QByteArray> frames;
    takeFrames(frames);
    return frames;
}

void MeterFrameAssembler::takeFrames(QList<QByteArray> &frames)
{
    using namespace MeterFrame;
    const QByteArray start(2, static_cast<char>(StartMarker));
    int from = 0;
    for (;;) {
        const int at = pending.indexOf(start, from);
        if (at < 0) {
            // Keep a lone trailing AA: it may be the first half of the next start marker.
            const bool keepLast = !pending.isEmpty()
                && static_cast<unsigned char>(pending.back()) == StartMarker;
            pending = keepLast ? pending.right(1) : QByteArray();
            return;
        }
        if (pending.size() - at < Size) {
            pending.remove(0, at);
            return;
        }
        const QByteArray candidate = pending.mid(at, Size);
        if (hasMarkers(candidate)) {
            frames.append(candidate);
            from = at + Size;
        } else {
            // Not a frame after all: look for the next start marker one byte on.
            ++broken;
            from = at + 1;
        }
    }
}
