#include "simframe.h"

#include <cmath>

namespace levmarksim {

std::uint16_t encodeLevel(double dB)
{
    if (std::isnan(dB))
        return 0;
    const double raw = std::round((dB - kFloorDb) * 1000.0);
    if (raw <= 0.0)
        return 0;
    if (raw >= 65535.0)
        return 65535;
    return static_cast<std::uint16_t>(raw);
}

QByteArray encodeFrame(const Levels &levels)
{
    std::array<std::uint16_t, kMeterCount> raw;
    for (int k = 0; k < kMeterCount; ++k)
        raw[k] = encodeLevel(levels[k]);

    // Moving a count up never creates a new CR LF pair: only 0x0A is changed inside a
    // level (to 0x0B), and only 0x0D at the end of one (to 0x0E).
    for (int k = 0; k < kMeterCount; ++k) {
        if (raw[k] == 0x0D0A)
            ++raw[k];
        if (k + 1 < kMeterCount && (raw[k] & 0xFF) == 0x0D && (raw[k + 1] >> 8) == 0x0A)
            ++raw[k];
    }

    QByteArray frame(kFrameSize, '\0');
    frame[0] = char(0xAA);
    frame[1] = char(0xAA);
    for (int k = 0; k < kMeterCount; ++k) {
        frame[2 + 2 * k] = char(raw[k] >> 8);
        frame[3 + 2 * k] = char(raw[k] & 0xFF);
    }
    frame[14] = char(0x55);
    frame[15] = char(0x55);
    return frame;
}

} // namespace levmarksim
