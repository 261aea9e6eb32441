#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

namespace levmarksim {

constexpr int kMeterCount = 6;
constexpr int kFrameSize = 16;
constexpr double kFloorDb = -50.0;
constexpr double kCeilingDb = 15.535;

using Levels = std::array<double, kMeterCount>;

// dB to the raw count of a frame: (dB + 50) * 1000, rounded to nearest and clamped to
// 0..65535. NaN has no level, so it reads as the floor.
std::uint16_t encodeLevel(double dB);

// The 16-byte frame: AA AA, six big-endian counts, 55 55.
//
// The display drops the CR of every CR LF pair it finds in a serial chunk, so a frame
// holding the bytes 0D 0A would reach it one byte short and be lost. Such a pair can
// only come from the level bytes; the level whose byte would complete it is moved up by
// one count (0.001 dB) instead.
QByteArray encodeFrame(const Levels &levels);

} // namespace levmarksim
