#include "controlsettings.h"

#include "guardsettings.h"
#include "settingsstore.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>
#include <algorithm>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcGuardSettings)

namespace {

quint16 readPort(const QSettings &settings, const char *key, quint16 fallback)
{
    return quint16(std::lround(StoredValue::readNumber(settings, QString::fromLatin1(key), 1, 65535, fallback)));
}

QStringList readList(const QSettings &settings, const char *key)
{
    // One address a line in the file, or several in one text separated by blanks or commas.
    QStringList list;
    for (const QString &entry : settings.value(QString::fromLatin1(key)).toStringList())
        list += storedText(entry).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    return list;
}

} // namespace

bool ControlSettings::operator==(const ControlSettings &other) const
{
    return oscEnabled == other.oscEnabled && oscAddress == other.oscAddress && oscPort == other.oscPort
        && oscAllow == other.oscAllow && tslEnabled == other.tslEnabled && tslAddress == other.tslAddress
        && tslPort == other.tslPort && tslIndex == other.tslIndex && tslLamp == other.tslLamp
        && tslColour == other.tslColour && tslAllow == other.tslAllow && programmeReset == other.programmeReset;
}

bool parseTally(const QString &text, ControlSettings::TallyLamp &lamp, ControlSettings::TallyColour &colour)
{
    using L = ControlSettings::TallyLamp;
    using C = ControlSettings::TallyColour;
    const QStringList words = text.trimmed().toLower().split(QRegularExpression(QStringLiteral("[\\s_-]+")),
                                                             Qt::SkipEmptyParts);
    if (words.size() != 2)
        return false;
    const std::pair<const char *, L> lamps[] = {{"left", L::Left}, {"right", L::Right}, {"text", L::Text}};
    const std::pair<const char *, C> colours[] = {{"red", C::Red}, {"green", C::Green}, {"amber", C::Amber}};
    const auto lampIt = std::find_if(std::begin(lamps), std::end(lamps),
                                     [&](const auto &entry) { return words[0] == QLatin1String(entry.first); });
    const auto colourIt = std::find_if(std::begin(colours), std::end(colours),
                                       [&](const auto &entry) { return words[1] == QLatin1String(entry.first); });
    if (lampIt == std::end(lamps) || colourIt == std::end(colours))
        return false;
    lamp = lampIt->second;
    colour = colourIt->second;
    return true;
}

QString tallyText(ControlSettings::TallyLamp lamp, ControlSettings::TallyColour colour)
{
    static const char *const lamps[] = {"left", "right", "text"};
    static const char *const colours[] = {"", "red", "green", "amber"};
    return QStringLiteral("%1 %2").arg(QLatin1String(lamps[int(lamp)]), QLatin1String(colours[int(colour)]));
}

ControlSettings readControlSettings(const QSettings &settings)
{
    using namespace ControlSettingsKey;
    ControlSettings control;
    control.oscEnabled = StoredValue::readBool(settings, QString::fromLatin1(OscEnabled), false);
    if (settings.contains(QString::fromLatin1(OscAddress)))
        control.oscAddress = storedText(settings.value(QString::fromLatin1(OscAddress))).trimmed();
    control.oscPort = readPort(settings, OscPort, control.oscPort);
    control.oscAllow = readList(settings, OscAllow);

    control.tslEnabled = StoredValue::readBool(settings, QString::fromLatin1(TslEnabled), false);
    if (settings.contains(QString::fromLatin1(TslAddress)))
        control.tslAddress = storedText(settings.value(QString::fromLatin1(TslAddress))).trimmed();
    control.tslPort = readPort(settings, TslPort, control.tslPort);
    control.tslIndex = int(StoredValue::readNumber(settings, QString::fromLatin1(TslIndex), 0,
                                                   ControlSettings::MaxTslIndex, 0));
    if (settings.contains(QString::fromLatin1(TslTally))) {
        const QString text = storedText(settings.value(QString::fromLatin1(TslTally)));
        if (!parseTally(text, control.tslLamp, control.tslColour))
            qCWarning(lcGuardSettings).noquote()
                << QStringLiteral("Setting %1=\"%2\" ignored: a lamp (left, right or text) and a colour (red, "
                                  "green or amber) are wanted; left red is used")
                       .arg(QLatin1String(TslTally), loggableText(text));
    }
    control.tslAllow = readList(settings, TslAllow);
    control.programmeReset = StoredValue::readBool(settings, QString::fromLatin1(ProgrammeReset), true);
    return control;
}
