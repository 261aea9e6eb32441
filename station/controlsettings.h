#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QSettings;

// What the studio's control system may tell the display, and from where. Every input is
// off unless the store switches it on; a sender list left empty admits loopback alone.
struct ControlSettings
{
    enum class TallyLamp { Left, Right, Text };
    enum class TallyColour { Red = 1, Green = 2, Amber = 3 };

    static constexpr quint16 DefaultOscPort = 8048;
    static constexpr quint16 DefaultTslPort = 8049;
    static constexpr int MaxTslIndex = 0xFFFE; // 0xFFFF addresses every display

    bool oscEnabled = false;
    QString oscAddress = QStringLiteral("127.0.0.1");
    quint16 oscPort = DefaultOscPort;
    QStringList oscAllow;

    bool tslEnabled = false;
    QString tslAddress = QStringLiteral("127.0.0.1");
    quint16 tslPort = DefaultTslPort;
    int tslIndex = 0;
    TallyLamp tslLamp = TallyLamp::Left;
    TallyColour tslColour = TallyColour::Red;
    QStringList tslAllow;

    // On air starts the measured pair's loudness afresh, and its end writes the programme's row.
    bool programmeReset = true;

    bool operator==(const ControlSettings &other) const;
    bool operator!=(const ControlSettings &other) const { return !(*this == other); }
};

namespace ControlSettingsKey {
constexpr char OscEnabled[] = "osc_enabled";
constexpr char OscAddress[] = "osc_address";
constexpr char OscPort[] = "osc_port";
constexpr char OscAllow[] = "osc_allow";       // addresses or networks, "192.0.2.0/24"
constexpr char TslEnabled[] = "tsl_enabled";
constexpr char TslAddress[] = "tsl_address";
constexpr char TslPort[] = "tsl_port";
constexpr char TslIndex[] = "tsl_index";
constexpr char TslTally[] = "tsl_tally";       // "left red", "right green", "text amber", ...
constexpr char TslAllow[] = "tsl_allow";
constexpr char ProgrammeReset[] = "loudness_programme_reset";
} // namespace ControlSettingsKey

// "left red" and the like; nothing for a text that names no lamp and colour.
bool parseTally(const QString &text, ControlSettings::TallyLamp &lamp, ControlSettings::TallyColour &colour);
QString tallyText(ControlSettings::TallyLamp lamp, ControlSettings::TallyColour colour);

ControlSettings readControlSettings(const QSettings &settings);
