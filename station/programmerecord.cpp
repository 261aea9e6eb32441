#include "programmerecord.h"

#include "eventlog.h"

#include <cmath>

namespace {

// Judged on the figures as written, so a row never reads -24.0 LUFS and "fail".
double tenth(double value)
{
    return std::round(value * 10.0) / 10.0;
}

QString signedTenth(double value)
{
    const QString text = QString::number(tenth(value), 'f', 1);
    return value > 0 ? QLatin1Char('+') + text : text;
}

} // namespace

QString tenthText(double value)
{
    return std::isfinite(value) ? QString::number(tenth(value), 'f', 1) : QString();
}

QString durationText(qint64 seconds)
{
    seconds = qMax<qint64>(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ProgrammeRecord::verdict() const
{
    if (!loudness)
        return QStringLiteral("not measured");
    QStringList failed;
    if (!std::isfinite(loudness->integrated))
        failed += QStringLiteral("no loudness");
    else if (const double off = tenth(loudness->integrated) - tenth(targetLufs); std::abs(off) > ToleranceLu + 1e-9)
        failed += QStringLiteral("loudness %1 LU").arg(signedTenth(off));
    if (std::isfinite(loudness->maxTruePeak) && tenth(loudness->maxTruePeak) > MaxTruePeakdBTP)
        failed += QStringLiteral("true peak %1 dBTP").arg(tenthText(loudness->maxTruePeak));
    return failed.isEmpty() ? QStringLiteral("pass") : QStringLiteral("fail: ") + failed.join(QStringLiteral(", "));
}

bool ProgrammeRecord::passed() const
{
    return verdict() == QLatin1String("pass");
}

LoudnessReading ProgrammeRecord::figures() const
{
    return loudness.value_or(LoudnessReading{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL,
                                             -HUGE_VAL});
}

QStringList ProgrammeRecord::csvFields() const
{
    const LoudnessReading r = figures();
    return {EventLog::timestamp(start), EventLog::timestamp(end), durationText(durationSeconds()),
            EventLog::inertText(title), EventLog::inertText(pair), tenthText(r.integrated), tenthText(r.range),
            tenthText(r.maxMomentary), tenthText(r.maxShortTerm), tenthText(r.maxTruePeak), tenthText(targetLufs),
            verdict()};
}

QByteArray ProgrammeRecord::csvHeader()
{
    return QByteArrayLiteral("start,end,duration,title,pair,integrated_lufs,range_lu,max_momentary_lufs,"
                             "max_short_term_lufs,max_true_peak_dbtp,target_lufs,verdict");
}
