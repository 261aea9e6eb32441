#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

// The per-user store. The README invites hand edits, which are UTF-8 on any current
// desktop; what Levmark wrote itself is ASCII with \x escapes and reads as before.
class SettingsStore : public QSettings
{
public:
    SettingsStore() { setIniCodec("UTF-8"); }
    SettingsStore(const QString &fileName, Format format)
        : QSettings(fileName, format)
    {
        setIniCodec("UTF-8");
    }
};

// A text value as it was typed. An unquoted comma in a hand-edited file makes Qt read
// a list, which would convert to an empty string; its items are joined again.
QString storedText(const QVariant &value);
