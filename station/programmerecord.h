#pragma once

#include "loudnessmeter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// One programme as it went to air: from on air to off air, with the measured pair's
// loudness over just that time and whether it met the rules.
struct ProgrammeRecord
{
    // EBU R 128 for live programmes: within 1 LU of the target, true peaks at or below -1 dBTP.
    static constexpr double ToleranceLu = 1.0;
    static constexpr double MaxTruePeakdBTP = -1.0;

    QDateTime start;
    QDateTime end;
    QString title;
    // The measured pair's caption (its name when the caption is empty).
    QString pair;
    // None when the pair was not metered from audio, or nothing was measured.
    std::optional<LoudnessReading> loudness;
    double targetLufs = -23.0;

    qint64 durationSeconds() const { return start.secsTo(end); }
    // The figures as written: none measured reads as no figure at all.
    LoudnessReading figures() const;
    // "pass", or what failed: "fail: loudness +2.9 LU, true peak -0.4 dBTP"; "not measured".
    QString verdict() const;
    bool passed() const;
    // start, end, duration, title, pair, the figures, target, verdict: as programmes.csv holds them.
    QStringList csvFields() const;
    static QByteArray csvHeader();
};

// A figure to a tenth, as the files and the views show it; empty for none.
QString tenthText(double value);
// "1:02:03": hours, minutes, seconds.
QString durationText(qint64 seconds);
