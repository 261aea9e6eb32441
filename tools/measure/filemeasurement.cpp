/*
 * Reads a sound file block by block through libsndfile and feeds each block to one DIN meter per
 * channel, to a loudness meter where the file's length allows one, and to a further meter when the
 * request names a type. measureFile does this for one file; measureFiles spreads a list of files
 * over threads and hands the outcomes back in list order. Levels stay unrounded, with -HUGE_VAL
 * for silence, until the report functions turn a finished measurement into text or JSON. The trace
 * goes another way: MeterRun hands its readings to the request's sink while the file is still
 * being read.
 */
#include "filemeasurement.h"

#include "correlationmeter.h"
#include "dinmeter.h"
#include "rawarguments.h"
#include "soundfileopen.h"

#include <QJsonArray>
#include <QJsonValue>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace levmarkmeasure {

namespace {

struct SndfileCloser
{
    // unique_ptr calls its deleter only for a pointer that is not null, so a failed open never
    // gets here.
    void operator()(SNDFILE *file) const { sf_close(file); }
};

QString shown(double value, const char *unit)
{
    // A NaN or a positive infinity prints as -inf too, not only -HUGE_VAL.
    if (!std::isfinite(value))
        return QStringLiteral("-inf %1").arg(QLatin1String(unit));
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(unit));
}

QString signedShown(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("-inf");
    // Rounded first, so a hair below zero shows as 0.0 rather than -0.0.
    const double tenths = std::round(value * 10.0) / 10.0 + 0.0;
    // The sign is chosen from the rounded value: 2.34 gives "+2.3", while 0.04 and -0.04 both give
    // "0.0" with no sign.
    return (tenths > 0.0 ? QStringLiteral("+") : QString()) + QString::number(tenths, 'f', 1);
}

// Hundredths are more than any of these measures promises; nothing is null.
QJsonValue jsonLevel(double value)
{
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    return std::round(value * 100.0) / 100.0;
}

QString correlationShown(double value)
{
    // Adding 0.0 turns a negative zero into a plain one, so -0.004 shows as "0.00" and 0.987 as
    // "+0.99".
    const double hundredths = std::round(value * 100.0) / 100.0 + 0.0;
    return (hundredths > 0.0 ? QStringLiteral("+") : QString()) + QString::number(hundredths, 'f', 2);
}

QJsonValue jsonCorrelation(const std::optional<double> &value)
{
    if (!value)
        return QJsonValue(QJsonValue::Null);
    // Three decimals, one more than the text report gives: 0.98765 becomes 0.988.
    return std::round(*value * 1000.0) / 1000.0;
}

} // namespace

bool measureFile(const QString &path, double alignmentdBFS, FileMeasurement *result, QString *error)
{
    // The request's meter and trace stay empty, so the other overload runs the DIN and loudness
    // meters alone.
    MeterRequest request;
    request.dinMaximumdBFS = alignmentdBFS;
    return measureFile(path, request, result, error);
}

namespace {

// The meter asked for on every channel, the correlation of a pair, and the millisecond
// ticks at which the trace and the correlation's statistics are taken.
class MeterRun
{
public:
    MeterRun(const MeterRequest &request, size_t channels, int rate) : m_request(request), m_rate(rate)
    {
        // request.meter must hold a type, as it is dereferenced without a test; measureFile makes
        // a run only when it does.
        for (size_t c = 0; c < channels; ++c)
            m_meters.push_back(makeLevelMeter(*request.meter, rate));
        if (channels == 2)
            m_correlation.emplace(rate);
        // Sized once here, so that tick can refill it every millisecond without allocating.
        m_readings.resize(channels);
    }

    // False: the trace could not be written.
    bool feed(const float *frames, long long count)
    {
        // Cuts the block at the ticks, so a reading falls on the same frame whatever the block
        // size. m_frames and m_tick carry over from call to call: at 48000 Hz a block of 4096
        // frames holds 85 ticks and 16 frames more, and the next tick comes 32 frames into the
        // next block.
        const size_t channels = m_meters.size();
        long long at = 0;
        while (at < count) {
            // Worked out from the tick's number rather than by adding a step, so rounding does not
            // pile up: at 44100 Hz ticks 1, 2 and 3 fall on frames 44, 88 and 132, and tick 10 on
            // 441.
            const long long tickFrame = std::llround(double(m_tick) * m_rate / 1000.0);
            const long long take = std::min(count - at, tickFrame - m_frames);
            const float *from = frames + size_t(at) * channels;
            // The frames are interleaved: channel c starts at sample c, and its next one is
            // `channels` further on.
            for (size_t c = 0; c < channels; ++c)
                m_meters[c]->process(from + c, size_t(take), channels);
            if (m_correlation)
                m_correlation->process(from, from + 1, size_t(take), channels);
            at += take;
            m_frames += take;
            // Frames after the file's last whole millisecond have gone through the meters by now
            // and count for the peaks, but get no trace line.
            if (m_frames == tickFrame && !tick())
                return false;
        }
        return true;
    }

    // To be called once, after the last feed. It appends the peaks, so meterPeakdB must come in
    // empty.
    void finish(FileMeasurement *measured)
    {
        measured->meter = m_request.meter;
        measured->meterZerodBFS = m_request.meterZerodBFS;
        for (const std::unique_ptr<LevelMeter> &meter : m_meters)
            measured->meterPeakdB.push_back(meterReadingdB(meter->takePeak(), m_request.meterZerodBFS, -HUGE_VAL));
        // With no reading counted both values stay empty, which the reports show as none or null,
        // and nothing is divided by zero.
        if (m_correlationCount > 0) {
            measured->correlationMean = m_correlationSum / double(m_correlationCount);
            measured->correlationMin = m_correlationMin;
        }
    }

private:
    bool tick()
    {
        // Taken before the count moves on, so the first tick is stamped 0.001 s.
        const double seconds = double(m_tick) / 1000.0;
        ++m_tick;
        // The first reading that can count is that of tick 1000, at 1.000 s. This comes before the
        // test for a trace, so the statistics are gathered without one too.
        if (m_correlation && seconds >= kCorrelationSettledSeconds) {
            if (const std::optional<double> now = m_correlation->reading()) {
                m_correlationSum += *now;
                // The first reading replaces the initial 0.0, which would otherwise stay the
                // lowest for a file whose correlation is positive throughout.
                m_correlationMin = m_correlationCount == 0 ? *now : std::min(m_correlationMin, *now);
                ++m_correlationCount;
            }
        }
        if (!m_request.trace)
            return true;
        for (size_t c = 0; c < m_meters.size(); ++c)
            m_readings[c] = meterReadingdB(m_meters[c]->reading(), m_request.meterZerodBFS, -HUGE_VAL);
        // The same vector is refilled at the next tick, so a sink that wants to keep the readings
        // must copy them.
        return m_request.trace(seconds, m_readings);
    }

    // A reference, so the request must outlive the run.
    const MeterRequest &m_request;
    const int m_rate;
    std::vector<std::unique_ptr<LevelMeter>> m_meters;
    std::optional<CorrelationMeter> m_correlation;
    std::vector<double> m_readings;
    long long m_frames = 0;
    long long m_tick = 1; // the first line comes a millisecond in
    double m_correlationSum = 0.0;
    double m_correlationMin = 0.0;
    long long m_correlationCount = 0;
};

} // namespace

bool measureFile(const QString &path, const MeterRequest &request, FileMeasurement *result, QString *error)
{
    const double alignmentdBFS = request.dinMaximumdBFS;
    SF_INFO info = {};
    // Closes the file on every way out below.
    std::unique_ptr<SNDFILE, SndfileCloser> file(openSoundFile(path, &info, error));
    if (!file)
        return false;
    // Channel count and rate come from the file, so both are checked before any buffer or meter is
    // sized by them.
    if (info.channels < 1 || unsigned(info.channels) > LoudnessMeter::MaxChannels) {
        *error = QStringLiteral("%1 channels; up to %2 can be measured").arg(info.channels).arg(LoudnessMeter::MaxChannels);
        return false;
    }
    if (info.samplerate < int(LoudnessMeter::LowestRate) || info.samplerate > int(LoudnessMeter::HighestRate)) {
        *error = QStringLiteral("a sample rate of %1 Hz; %2 to %3 Hz can be measured")
                     .arg(info.samplerate).arg(LoudnessMeter::LowestRate).arg(LoudnessMeter::HighestRate);
        return false;
    }

    // The buffers follow what the file holds (libsndfile counts the frames by the file's
    // length, not only by its header): a file too short for loudness gets no loudness
    // meter, whose 3 s window would dwarf it and give nothing anyway, and its true peak
    // only where the interpolator's 0.4 s window stays small.
    const size_t channels = size_t(info.channels);
    // At 48000 Hz this takes 19200 frames; a file of exactly 0.4 s still gets its loudness.
    const bool loudnessFits = info.frames >= minimumLoudnessFrames(info.samplerate);
    // The window as doubles on every channel: for 48000 Hz stereo 19200 * 2 * 8 = 307200 bytes,
    // well under the 16 MiB allowed.
    const double truePeakWindowBytes = double(minimumLoudnessFrames(info.samplerate)) * double(channels) * sizeof(double);
    std::unique_ptr<LoudnessMeter> loudness;
    // When neither condition holds, `loudness` stays null and the true peak is reported as
    // nothing.
    if (loudnessFits || truePeakWindowBytes <= kShortFileMeterBytes) {
        loudness = std::make_unique<LoudnessMeter>(
            unsigned(channels), (unsigned long)info.samplerate, LoudnessMeter::History::Whole,
            loudnessFits ? LoudnessMeter::Measures::Everything : LoudnessMeter::Measures::TruePeakOnly);
        if (!loudness->isValid()) {
            *error = QStringLiteral("the loudness meter cannot be set up for this format");
            return false;
        }
    }
    std::vector<DinMeter> din(channels, DinMeter(info.samplerate));
    std::optional<MeterRun> meters;
    if (request.meter)
        meters.emplace(request, channels, info.samplerate);
    // A file of 1000 frames gets a buffer of 1000. The floor of 1 leaves an empty file a buffer
    // for the read that finds its end.
    const long long blockFrames = std::clamp<long long>(info.frames, 1, kBlockFrames);
    std::vector<float> block(size_t(blockFrames) * channels);
    long long frames = 0;
    for (;;) {
        const sf_count_t read = sf_readf_float(file.get(), block.data(), blockFrames);
        // Zero can mean the end or an error; sf_error after the loop tells them apart.
        if (read <= 0)
            break;
        for (size_t c = 0; c < channels; ++c)
            din[c].process(block.data() + c, size_t(read), channels);
        if (loudness)
            loudness->addInterleaved(block.data(), size_t(read));
        frames += read;
        // A trace that cannot be written ends the measurement at once, though lines already handed
        // to the sink stay there.
        if (meters && !meters->feed(block.data(), read)) {
            *error = QStringLiteral("cannot write the trace");
            return false;
        }
    }
    // A read error fails the whole file and drops the peaks so far. Only a file that ends without
    // one can count as incomplete.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        *error = QStringLiteral("cannot be read to its end: %1").arg(QString::fromLocal8Bit(sf_strerror(file.get())));
        return false;
    }

    FileMeasurement measured;
    measured.file = path;
    measured.channels = info.channels;
    measured.sampleRate = info.samplerate;
    // The frames really read, not the header's count, so the reported length matches what was
    // metered.
    measured.frames = frames;
    measured.alignmentdBFS = alignmentdBFS;
    for (DinMeter &meter : din)
        measured.dinPeakdB.push_back(dinReadingdB(meter.takePeak(), alignmentdBFS, -HUGE_VAL));
    if (meters)
        meters->finish(&measured);
    measured.loudnessMeasured = loudnessFits;
    // A file too short for loudness keeps these, except for the true peak where a meter ran.
    measured.loudness = LoudnessReading{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    // loudnessFits alone was enough to make the meter above, so the pointer is not null here.
    if (loudnessFits)
        measured.loudness = loudness->reading();
    else if (loudness)
        measured.loudness.maxTruePeak = loudness->reading().maxTruePeak;
    const QString seconds = QString::number(double(frames) / info.samplerate, 'f', 3);
    // The log is asked first, because info.frames may already be cut down to what the file holds
    // and then shows no gap. The second case compares counts: 48000 frames read of 96000 at 48000
    // Hz gives "1.000 of 2.000 s". SF_COUNT_MAX is no real length, so it is left out of the
    // comparison.
    if (const QString shortfall = headerShortfall(file.get()); !shortfall.isEmpty())
        measured.incomplete = QStringLiteral("the file holds less than its header says (%1); measured the %2 s it "
                                             "holds").arg(shortfall, seconds);
    else if (info.frames != SF_COUNT_MAX && frames < info.frames)
        measured.incomplete = QStringLiteral("the sound ends before its header says (%1 of %2 s); measured the %1 s "
                                             "read").arg(seconds, QString::number(double(info.frames) / info.samplerate, 'f', 3));
    *result = measured;
    return true;
}

void measureFiles(const QStringList &paths, const MeterRequest &request, int workers,
                  const std::function<bool(const FileOutcome &)> &report)
{
    // The workers share `request`, so with more than one of them a trace in it must stand calls
    // from several threads at once.
    const std::size_t count = std::size_t(paths.size());
    std::vector<FileOutcome> outcomes(count);
    // Elements of a vector<bool> share bytes, so even different ones may be written only under the
    // mutex.
    std::vector<bool> done(count, false);
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t next = 0;
    bool stopped = false;

    const auto work = [&] {
        for (;;) {
            std::size_t index;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // Tested before each new file; a file already under way is measured to its end.
                if (stopped || next == count)
                    return;
                index = next++;
            }
            FileOutcome outcome;
            outcome.path = paths[int(index)];
            // Runs without the lock, or the files would be measured one after another.
            outcome.measured = measureFile(outcome.path, request, &outcome.measurement, &outcome.error);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                outcomes[index] = std::move(outcome);
                done[index] = true;
            }
            // One wake-up is enough, since only the calling thread waits.
            finished.notify_one();
        }
    };
    // Zero or negative `workers` count as one, and 3 files with 8 workers get 3 threads. An empty
    // list gives 0 and falls into the plain loop, which then does nothing.
    const std::size_t threadCount = std::min(count, std::size_t(std::max(1, workers)));
    if (threadCount <= 1) {
        for (const QString &path : paths) {
            FileOutcome outcome;
            outcome.path = path;
            outcome.measured = measureFile(path, request, &outcome.measurement, &outcome.error);
            if (!report(outcome))
                return;
        }
        return;
    }
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < threadCount; ++t)
        threads.emplace_back(work);
    for (std::size_t index = 0; index < count; ++index) {
        FileOutcome outcome;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The condition is tested before sleeping, so a file that finished earlier is not
            // missed. If the third file is done before the first, its outcome waits in its slot.
            finished.wait(lock, [&] { return bool(done[index]); });
            outcome = std::move(outcomes[index]);
        }
        // Called without the lock, so slow output does not hold up the workers.
        if (!report(outcome)) {
            const std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
            break;
        }
    }
    // Needed after an early stop too: the workers use this function's locals, and destroying a
    // thread that was not joined ends the program.
    for (std::thread &thread : threads)
        thread.join();
}

long long minimumLoudnessFrames(int sampleRate)
{
    // Widened before multiplying, so the product cannot overflow an int. The division rounds down:
    // 44100 gives 17640, 8001 gives 3200.
    return (long long)sampleRate * 4 / 10;
}

namespace {

QString meterLines(const FileMeasurement &m)
{
    // Empty without a meter, so textReport can append the result unasked.
    if (!m.meter)
        return QString();
    QStringList peaks;
    for (double dB : m.meterPeakdB)
        peaks.append(signedShown(dB));
    const MeterTypeScale &scale = meterTypeScale(*m.meter);
    const QString title = QLatin1String(meterTypeTitle(*m.meter));
    const QString unit = QLatin1String(*scale.unit ? scale.unit : "dB");
    QString text;
    // A full-scale meter needs no mark explained; for the others the line names the dBFS that
    // reads 0.
    if (scale.reference == MeterReference::FullScale)
        text = QStringLiteral("  %1 (%2): %3\n").arg(title, unit, peaks.join(QLatin1Char(' ')));
    else
        text = QStringLiteral("  %1 peak (%2, 0 %2 = %3 dBFS): %4\n")
                   .arg(title, unit).arg(m.meterZerodBFS, 0, 'f', 1).arg(peaks.join(QLatin1Char(' ')));
    if (m.channels == 2) {
        // MeterRun::finish sets mean and lowest together, so testing one covers both.
        if (m.correlationMean)
            text += QStringLiteral("  Correlation: mean %1, lowest %2\n")
                        .arg(correlationShown(*m.correlationMean), correlationShown(*m.correlationMin));
        else
            text += QStringLiteral("  Correlation: none, too short or too quiet\n");
    }
    return text;
}

} // namespace

QString textReport(const FileMeasurement &m)
{
    QStringList peaks;
    for (double dB : m.dinPeakdB)
        peaks.append(signedShown(dB));
    const LoudnessReading &l = m.loudness;
    QString text;
    text += QStringLiteral("%1: %2 channels, %3 Hz, %4 s\n")
                .arg(RawArguments::printable(m.file)).arg(m.channels).arg(m.sampleRate).arg(double(m.frames) / m.sampleRate, 0, 'f', 3);
    text += QStringLiteral("  DIN peak (dB, 0 dB = %1 dBFS): %2\n").arg(m.alignmentdBFS, 0, 'f', 1).arg(peaks.join(QLatin1Char(' ')));
    text += meterLines(m);
    // The loudness lines are left out here rather than printed as -inf.
    if (!m.loudnessMeasured) {
        text += QStringLiteral("  Loudness: none, the file is shorter than the 0.4 s it is measured over\n");
        text += QStringLiteral("  Max true peak: %1\n").arg(shown(l.maxTruePeak, "dBTP"));
        return text;
    }
    text += QStringLiteral("  Integrated loudness: %1\n").arg(shown(l.integrated, "LUFS"));
    text += QStringLiteral("  Loudness range: %1\n").arg(shown(l.range, "LU"));
    text += QStringLiteral("  Max momentary: %1\n").arg(shown(l.maxMomentary, "LUFS"));
    text += QStringLiteral("  Max short-term: %1\n").arg(shown(l.maxShortTerm, "LUFS"));
    text += QStringLiteral("  Max true peak: %1\n").arg(shown(l.maxTruePeak, "dBTP"));
    return text;
}

QJsonObject jsonReport(const FileMeasurement &m)
{
    QJsonArray peaks;
    for (double dB : m.dinPeakdB)
        peaks.append(jsonLevel(dB));
    const LoudnessReading &l = m.loudness;
    // The level keys are there for short files too, as null, so a reader finds the same ones
    // whatever the length.
    QJsonObject report{
        {QStringLiteral("file"), RawArguments::printable(m.file)},
        {QStringLiteral("channels"), m.channels},
        {QStringLiteral("sampleRate"), m.sampleRate},
        {QStringLiteral("seconds"), double(m.frames) / m.sampleRate},
        {QStringLiteral("alignmentdBFS"), m.alignmentdBFS},
        {QStringLiteral("dinPeakdB"), peaks},
        {QStringLiteral("integratedLUFS"), jsonLevel(l.integrated)},
        {QStringLiteral("loudnessRangeLU"), jsonLevel(l.range)},
        {QStringLiteral("maxMomentaryLUFS"), jsonLevel(l.maxMomentary)},
        {QStringLiteral("maxShortTermLUFS"), jsonLevel(l.maxShortTerm)},
        {QStringLiteral("maxTruePeakdBTP"), jsonLevel(l.maxTruePeak)},
    };
    if (m.meter) {
        QJsonArray meterPeaks;
        for (double dB : m.meterPeakdB)
            meterPeaks.append(jsonLevel(dB));
        report.insert(QStringLiteral("meter"), QLatin1String(meterTypeName(*m.meter)));
        report.insert(QStringLiteral("meterPeakdB"), meterPeaks);
        // The correlation keys appear only for two channels with a meter, and are null when it
        // gave no reading.
        if (m.channels == 2) {
            report.insert(QStringLiteral("correlationMean"), jsonCorrelation(m.correlationMean));
            report.insert(QStringLiteral("correlationMin"), jsonCorrelation(m.correlationMin));
        }
    }
    return report;
}

QString traceHeader(int channels)
{
    // For two channels: "seconds,channel 1,channel 2".
    QString line = QStringLiteral("seconds");
    for (int c = 1; c <= channels; ++c)
        line += QStringLiteral(",channel %1").arg(c);
    return line + QLatin1Char('\n');
}

QString traceLine(double seconds, const std::vector<double> &readingsdB)
{
    // Three decimals hold a millisecond tick exactly. 0.001 s with -3.456 and silence gives
    // "0.001,-3.46,-inf".
    QString line = QString::number(seconds, 'f', 3);
    for (double dB : readingsdB) {
        line += QLatin1Char(',');
        line += std::isfinite(dB) ? QString::number(std::round(dB * 100.0) / 100.0 + 0.0, 'f', 2) : QStringLiteral("-inf");
    }
    return line + QLatin1Char('\n');
}

} // namespace levmarkmeasure
