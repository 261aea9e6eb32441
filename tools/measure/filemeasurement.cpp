#include "filemeasurement.h"

#include "dinmeter.h"
#include "rawarguments.h"
#include "soundfileopen.h"

#include <QJsonArray>
#include <QJsonValue>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace levmarkmeasure {

namespace {

struct SndfileCloser
{
    void operator()(SNDFILE *file) const { sf_close(file); }
};

QString shown(double value, const char *unit)
{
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
    return (tenths > 0.0 ? QStringLiteral("+") : QString()) + QString::number(tenths, 'f', 1);
}

// Hundredths are more than any of these measures promises; nothing is null.
QJsonValue jsonLevel(double value)
{
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    return std::round(value * 100.0) / 100.0;
}

} // namespace

bool measureFile(const QString &path, double alignmentdBFS, FileMeasurement *result, QString *error)
{
    SF_INFO info = {};
    std::unique_ptr<SNDFILE, SndfileCloser> file(openSoundFile(path, &info, error));
    if (!file)
        return false;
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
    const bool loudnessFits = info.frames >= minimumLoudnessFrames(info.samplerate);
    const double truePeakWindowBytes = double(minimumLoudnessFrames(info.samplerate)) * double(channels) * sizeof(double);
    std::unique_ptr<LoudnessMeter> loudness;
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
    const long long blockFrames = std::clamp<long long>(info.frames, 1, kBlockFrames);
    std::vector<float> block(size_t(blockFrames) * channels);
    long long frames = 0;
    for (;;) {
        const sf_count_t read = sf_readf_float(file.get(), block.data(), blockFrames);
        if (read <= 0)
            break;
        for (size_t c = 0; c < channels; ++c)
            din[c].process(block.data() + c, size_t(read), channels);
        if (loudness)
            loudness->addInterleaved(block.data(), size_t(read));
        frames += read;
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        *error = QStringLiteral("cannot be read to its end: %1").arg(QString::fromLocal8Bit(sf_strerror(file.get())));
        return false;
    }

    FileMeasurement measured;
    measured.file = path;
    measured.channels = info.channels;
    measured.sampleRate = info.samplerate;
    measured.frames = frames;
    measured.alignmentdBFS = alignmentdBFS;
    for (DinMeter &meter : din)
        measured.dinPeakdB.push_back(dinReadingdB(meter.takePeak(), alignmentdBFS, -HUGE_VAL));
    measured.loudnessMeasured = loudnessFits;
    measured.loudness = LoudnessReading{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    if (loudnessFits)
        measured.loudness = loudness->reading();
    else if (loudness)
        measured.loudness.maxTruePeak = loudness->reading().maxTruePeak;
    const QString seconds = QString::number(double(frames) / info.samplerate, 'f', 3);
    if (const QString shortfall = headerShortfall(file.get()); !shortfall.isEmpty())
        measured.incomplete = QStringLiteral("the file holds less than its header says (%1); measured the %2 s it "
                                             "holds").arg(shortfall, seconds);
    else if (info.frames != SF_COUNT_MAX && frames < info.frames)
        measured.incomplete = QStringLiteral("the sound ends before its header says (%1 of %2 s); measured the %1 s "
                                             "read").arg(seconds, QString::number(double(info.frames) / info.samplerate, 'f', 3));
    *result = measured;
    return true;
}

long long minimumLoudnessFrames(int sampleRate)
{
    return (long long)sampleRate * 4 / 10;
}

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
    return QJsonObject{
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
}

} // namespace levmarkmeasure
