#pragma once

#include "audiosettings.h"
#include "controlsettings.h"
#include "guardsettings.h"
#include "linksettings.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <array>

class QSettings;

// What the store says the station does, whichever face runs it.
struct StationSettings
{
    LinkSettings link;
    // A stored empty caption stays empty: the defaults are only for a missing key.
    std::array<QString, 3> captions;
    GuardSettings guard;
    AudioSettings audio;
    // The status service: off unless switched on.
    bool httpEnabled = false;
    QString httpAddress;
    QString httpPort;
    // The names a request's Host may carry when the service listens elsewhere than
    // on loopback; empty for the machine's own.
    QStringList httpHosts;
    // The file holding the token a control request must carry; none, and the service
    // takes no control requests.
    QString httpControlTokenFile;
    ControlSettings control;
};

StationSettings readStationSettings(const QSettings &settings);

// Drawn before the caption of a pair fed from audio, never stored with it.
inline QString audioMark() { return QStringLiteral("\u266A "); }
// A caption as the operator typed it: an older Levmark stored the marks it drew, one
// more at every start.
QString withoutAudioMarks(QString caption);

// The link and the captions, as the dialogs and a caption edit store them at once.
// The guard's settings are written only by their own dialog.
void writeLinkSettings(QSettings &settings, const LinkSettings &link);
void writeCaptions(QSettings &settings, const std::array<QString, 3> &captions);

// What the station's writers store for a store that holds nothing: the program's
// defaults as they read in the file.
QVariantMap storedDefaults();

// The organisation and application names the store and the data folder are found by.
void applyApplicationIdentity();
