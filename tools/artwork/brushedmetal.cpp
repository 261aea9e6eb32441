/*
 * Builds a grey texture from one seeded generator by adding a slow band per row, two lengths of
 * horizontal streak and fine noise to a base grey. All draws advance the same state, so changing
 * their order or number, or the width or height, changes the picture for a given seed.
 */
#include "brushedmetal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// xorshift64*: tiny, and its sequence is fixed by the seed alone.
class Random
{
public:
    // A zero state would stay zero through every shift and xor, so seed 0 becomes 1.
    explicit Random(quint64 seed) : state(seed ? seed : 1) {}

    // Uniform in [-0.5, 0.5).
    double centred()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const quint64 value = state * 0x2545F4914F6CDD1DULL;
        return static_cast<double>(value >> 11) / 9007199254740992.0 - 0.5;
    }

private:
    quint64 state;
};

// Circular moving average, rescaled back to unit spread so the amplitudes below
// mean the same whatever the length.
std::vector<double> streaks(Random &random, int width, int length)
{
    std::vector<double> raw(static_cast<size_t>(width));
    for (double &v : raw)
        v = random.centred();
    std::vector<double> out(static_cast<size_t>(width));
    double sum = 0.0;
    // The window for x = 0, wrapped round the row: length 160 takes i from -80 to 79. Width must
    // be at least length / 2, or the index goes negative.
    for (int i = -length / 2; i < length - length / 2; ++i)
        sum += raw[static_cast<size_t>((i + width) % width)];
    // One draw has a spread of 0.2887 and the mean of n draws has that over sqrt(n), which this
    // divides out; for length 160 the gain is about 0.274.
    const double gain = std::sqrt(static_cast<double>(length)) / 0.2887 / length;
    for (int x = 0; x < width; ++x) {
        out[static_cast<size_t>(x)] = sum * gain;
        sum -= raw[static_cast<size_t>((x - length / 2 + width) % width)];
        sum += raw[static_cast<size_t>((x + length - length / 2) % width)];
    }
    return out;
}

} // namespace

QImage brushedMetal(int width, int height, quint64 seed)
{
    Random random(seed);
    QImage image(width, height, QImage::Format_ARGB32);

    // Slow variation from row to row: the bands a brush leaves.
    std::vector<double> band(static_cast<size_t>(height));
    for (double &v : band)
        v = random.centred();
    std::vector<double> smoothBand(band.size());
    for (int y = 0; y < height; ++y) {
        double sum = 0.0;
        int count = 0;
        for (int d = -3; d <= 3; ++d) {
            const int yy = y + d;
            if (yy >= 0 && yy < height) {
                sum += band[static_cast<size_t>(yy)];
                ++count;
            }
        }
        // Rows outside the picture are left out of the mean, so y = 0 divides by 4, not 7.
        smoothBand[static_cast<size_t>(y)] = sum / count / 0.2887 * 2.2;
    }

    for (int y = 0; y < height; ++y) {
        const std::vector<double> longGrain = streaks(random, width, 160);
        const std::vector<double> shortGrain = streaks(random, width, 18);
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double fine = random.centred() * 5.0;
            const double grey = 168.0 + smoothBand[static_cast<size_t>(y)]
                                + longGrain[static_cast<size_t>(x)] * 4.5
                                + shortGrain[static_cast<size_t>(x)] * 3.5 + fine;
            const int g = std::clamp(static_cast<int>(std::lround(grey)), 0, 255);
            // A slight blue cast: grey 168 becomes 165, 168, 171.
            line[x] = qRgb(std::max(0, g - 3), g, std::min(255, g + 3));
        }
    }
    return image;
}
