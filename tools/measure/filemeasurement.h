#pragma once

#include "loudnessmeter.h"

#include <QJsonObject>
#include <QString>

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

QString textReport(const FileMeasurement &measurement);
QJsonObject jsonReport(const FileMeasurement &measurement);

} // namespace levmarkmeasure
