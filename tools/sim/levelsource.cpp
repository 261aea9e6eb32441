/*
 * Produces the six levels of each frame from a test pattern, fixed values or a sound file. For a
 * file, open() must succeed before next() can give levels. Each next() then reads its slice of
 * samples, runs every channel through its own peak detector and spreads the channel peaks over the
 * six meters. The frame counter, file position and detector state advance together, so calls must
 * be neither skipped nor repeated.
 */
#include "levelsource.h"

#include "rawarguments.h"
#include "soundfileopen.h"
#include "testpattern.h"

#include <sndfile.h>

namespace levmarksim {

PatternSource::PatternSource(int framesPerSecond)
    : m_rate(framesPerSecond)
{
}

bool PatternSource::next(Levels *levels)
{
    *levels = TestPattern::frameLevels(m_frame++, m_rate);
    return true;
}

ConstantSource::ConstantSource(const Levels &levels)
    : m_levels(levels)
{
}

bool ConstantSource::next(Levels *levels)
{
    *levels = m_levels;
    return true;
}

WavSource::WavSource(int framesPerSecond, double fullScaleDb, bool loop)
    : m_rate(framesPerSecond)
    , m_fullScaleDb(fullScaleDb)
    , m_loop(loop)
{
}

WavSource::~WavSource()
{
    if (m_file)
        sf_close(m_file);
}

bool WavSource::open(const QString &fileName)
{
    SF_INFO info = {};
    const QString shown = RawArguments::printable(fileName);
    QString problem;
    m_file = openSoundFile(fileName, &info, &problem);
    if (!m_file) {
        m_error = QStringLiteral("cannot read %1: %2").arg(shown, problem);
        return false;
    }
    if (info.channels != 1 && info.channels != 2 && info.channels != kMeterCount)
        m_error = QStringLiteral("%1 has %2 channels; 1, 2 or 6 are needed").arg(shown).arg(info.channels);
    else if (info.frames <= 0 || info.samplerate <= 0)
        m_error = QStringLiteral("%1 holds no sound").arg(shown);
    if (!m_error.isEmpty()) {
        sf_close(m_file);
        m_file = nullptr;
        return false;
    }
    m_channels = info.channels;
    m_sampleRate = info.samplerate;
    m_detectors.assign(m_channels, PeakDetector(m_sampleRate));
    return true;
}

long long WavSource::read(long long frames)
{
    m_buffer.resize(size_t(frames * m_channels));
    long long got = 0;
    bool rewound = false;
    // One request may cross the end of a looped file several times when the file is shorter than a
    // frame; got keeps the pieces contiguous in the buffer.
    while (got < frames) {
        const sf_count_t n = sf_readf_float(m_file, m_buffer.data() + got * m_channels, frames - got);
        if (n > 0) {
            got += n;
            rewound = false;
            continue;
        }
        // Nothing straight after a rewind: the header promised sound the file lacks.
        if (!m_loop || rewound || sf_seek(m_file, 0, SEEK_SET) < 0)
            break;
        rewound = true;
    }
    return got;
}

bool WavSource::next(Levels *levels)
{
    if (!m_file)
        return false;
    // Whole sample counts per frame that add up exactly, whatever the two rates.
    const long long begin = m_frame * m_sampleRate / m_rate;
    // At 44100 Hz and 1000 frames a second a slice is usually 44 samples; frame 9 runs from 396 to
    // 441 and takes 45.
    const long long end = (m_frame + 1) * m_sampleRate / m_rate;
    ++m_frame;
    const long long got = read(end - begin);
    // An empty slice, possible when the frame rate exceeds the sample rate, is not the end; the
    // meters then hold the detectors' current level. A partly filled last slice still makes a
    // frame.
    if (got == 0 && end > begin)
        return false;

    std::vector<double> peaks(m_channels);
    for (int c = 0; c < m_channels; ++c)
        peaks[c] = m_detectors[c].process(m_buffer.data() + c, got, m_channels);
    for (int k = 0; k < kMeterCount; ++k)
        (*levels)[k] = linearToMeterDb(peaks[k % m_channels], m_fullScaleDb);
    return true;
}

} // namespace levmarksim
