#pragma once

// Shared by the tools that run the real window on Xvfb, play the console on a
// pseudo-terminal and read the screen back: levmark-latency and levmark-realtime.

#include "meterframe.h"
#include "settingskeys.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ScreenBench {

// Every meter at one level: (dB + 50) x 1000 on the line.
inline QByteArray frameAt(double dB)
{
    QByteArray frame;
    frame.append(char(MeterFrame::StartMarker)).append(char(MeterFrame::StartMarker));
    const quint16 raw = quint16(std::lround((dB + 50.0) * 1000.0));
    for (int i = 0; i < MeterFrame::LevelCount; ++i)
        frame.append(char(raw >> 8)).append(char(raw & 0xFF));
    frame.append(char(MeterFrame::EndMarker)).append(char(MeterFrame::EndMarker));
    return frame;
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// The window about to be made reads this line, with settings in the throwaway folder
// that XDG_CONFIG_HOME names.
inline void readFrom(const QString &linePath)
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    QSettings().setValue(QString::fromLatin1(SettingsKey::SerialPort), linePath);
}

} // namespace ScreenBench
