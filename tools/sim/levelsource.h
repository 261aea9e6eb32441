#pragma once

#include "simframe.h"
#include "peakdetector.h"

#include <QString>

#include <memory>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace levmarksim {

// Where the six levels of each frame come from. next() is called once per frame, in order.
class LevelSource
{
public:
    virtual ~LevelSource() = default;
    // False when the source has nothing more (the end of a file that is not looped).
    virtual bool next(Levels *levels) = 0;
};

class PatternSource : public LevelSource
{
public:
    explicit PatternSource(int framesPerSecond);
    bool next(Levels *levels) override;

private:
    int m_rate;
    long long m_frame = 0;
};

class ConstantSource : public LevelSource
{
public:
    explicit ConstantSource(const Levels &levels);
    bool next(Levels *levels) override;

private:
    Levels m_levels;
};

// Plays a sound file (anything libsndfile reads): each frame carries, per meter, the
// integrated peak of its channel over the frame's share of the samples. One channel
// drives all six meters, two channels drive the three pairs, six drive one meter each.
class WavSource : public LevelSource
{
public:
    WavSource(int framesPerSecond, double fullScaleDb, bool loop);
    ~WavSource() override;
    WavSource(const WavSource &) = delete;
    WavSource &operator=(const WavSource &) = delete;

    // On failure, returns false and leaves a one-line reason in errorString().
    bool open(const QString &fileName);
    QString errorString() const { return m_error; }
    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }

    bool next(Levels *levels) override;

private:
    // Fills up to `frames` sample frames into m_buffer, rewinding at the end when looped.
    long long read(long long frames);

    int m_rate;
    double m_fullScaleDb;
    bool m_loop;
    SNDFILE *m_file = nullptr;
    int m_channels = 0;
    int m_sampleRate = 0;
    long long m_frame = 0;
    std::vector<float> m_buffer;
    std::vector<PeakDetector> m_detectors;
    QString m_error;
};

} // namespace levmarksim
