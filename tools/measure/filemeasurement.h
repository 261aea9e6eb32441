#pragma once

#include "loudnessmeter.h"
#include "metertype.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace levmarkmeasure {

// One file as Levmark meters it: DIN peaks per channel and its loudness.
struct FileMeasurement
{
    QString file;
    int channels = 0;
    int sampleRate = 0;
    long long frames = 0;
    double alignmentdBFS = 0.0;
    std::vector<double> dinPeakdB; // per channel, on the meter's scale; -inf for silence
    bool loudnessMeasured = false; // no: too short for a gating block, all but the true peak none
    LoudnessReading loudness{};
    // Empty, or why less was measured than the file's header promised.
    QString incomplete;

    // With a meter asked for: its type, the dBFS that reads 0 on its scale, each channel's
    // highest reading in its dB (-inf for silence), and for two channels the correlation's
    // mean and lowest once settled (none: never settled, or too quiet throughout).
    std::optional<MeterType> meter;
    double meterZerodBFS = 0.0;
    std::vector<double> meterPeakdB;
    std::optional<double> correlationMean;
    std::optional<double> correlationMin;
};

// The correlation meter has settled this long after the file's start: over three of its
// time constants, 95 % of the way to a new reading.
constexpr double kCorrelationSettledSeconds = 1.0;

// A meter's readings once a millisecond: the time (s) and each channel's reading in the
// meter's dB (-inf for nothing). False stops the measurement: the trace cannot be written.
using TraceSink = std::function<bool(double seconds, const std::vector<double> &readingsdB)>;

struct MeterRequest
{
    double dinMaximumdBFS = -9.0; // what reads 0 dB on the DIN meter, as ever
    std::optional<MeterType> meter;
    double meterZerodBFS = 0.0;
    TraceSink trace; // empty: no trace
};

// Frames read at a time: the file is never held whole.
constexpr long long kBlockFrames = 4096;

// The most a file too short for loudness may cost for its true peak's window.
constexpr double kShortFileMeterBytes = 16.0 * 1024 * 1024;

// The shortest file whose loudness is measured: one 400 ms gating block.
long long minimumLoudnessFrames(int sampleRate);

// Reads the file with libsndfile and measures it. False with a one-line reason when it
// cannot be read or its format cannot be measured. A
// file read only in part is measured, and `incomplete` says so.
bool measureFile(const QString &path, double alignmentdBFS, FileMeasurement *result, QString *error);
// The same, and the meter asked for, with its trace.
bool measureFile(const QString &path, const MeterRequest &request, FileMeasurement *result, QString *error);

// One file's outcome: measured, or why not.
struct FileOutcome
{
    QString path;
    bool measured = false;
    FileMeasurement measurement;
    QString error;
};

// Measures the files on up to `workers` threads, each file on one, and hands each outcome
// to `report` on the calling thread in the files' order, as soon as it and every one
// before it are done. False from `report` starts no further file.
void measureFiles(const QStringList &paths, const MeterRequest &request, int workers,
                  const std::function<bool(const FileOutcome &)> &report);

// The header line of a trace: "seconds" and one column per channel.
QString traceHeader(int channels);
QString traceLine(double seconds, const std::vector<double> &readingsdB);

QString textReport(const FileMeasurement &measurement);
QJsonObject jsonReport(const FileMeasurement &measurement);

} // namespace levmarkmeasure
