#include "stationsettings.h"

#include "settingskeys.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

StationSettings readStationSettings(const QSettings &settings)
{
    using namespace SettingsKey;
    StationSettings station;
    LinkSettings &link = station.link;
    link.isServer = settings.value(IsServer, false).toBool();
    link.useUdp = settings.value(UseUdp, false).toBool();
    link.serialPortName = storedText(settings.value(SerialPort));
    link.serverHost = storedText(settings.value(ServerHost));
    link.serverPort = storedText(settings.value(ServerPort));
    link.clientHost = storedText(settings.value(ClientHost));
    link.clientPort = storedText(settings.value(ClientPort));
    link.relayGroup = storedText(settings.value(RelayGroup));
    link.receiveGroup = storedText(settings.value(ReceiveGroup));
    // A hop limit that is no number reads as 0, which the link refuses with its reason,
    // naming what was stored.
    const QString ttlText = storedText(settings.value(RelayTtl)).trimmed();
    const std::optional<int> ttl = parseRelayTtl(ttlText);
    link.relayTtl = settings.contains(RelayTtl) ? ttl.value_or(0) : MulticastTtl::Default;
    link.relayTtlGiven = settings.contains(RelayTtl) && !ttl ? ttlText : QString();

    const char *const keys[] = {LabelMeter1, LabelMeter2, LabelMeter3};
    const char *const fallbacks[] = {"Prog", "Sub", "CRM"};
    for (size_t i = 0; i < station.captions.size(); ++i)
        station.captions[i] = settings.contains(keys[i]) ? withoutAudioMarks(storedText(settings.value(keys[i])))
                                                         : QString::fromLatin1(fallbacks[i]);

    station.guard = readGuardSettings(settings);
    station.audio = readAudioSettings(settings);
    station.httpEnabled = settings.value(HttpEnabled, false).toBool();
    station.httpAddress = storedText(settings.value(HttpAddress, QString::fromLatin1(HttpDefault::Address)));
    station.httpPort = storedText(settings.value(HttpPort, HttpDefault::Port));
    station.httpHosts = settings.value(HttpHosts).toStringList();
    station.httpControlTokenFile = storedText(settings.value(HttpControlTokenFile)).trimmed();
    station.control = readControlSettings(settings);
    return station;
}

QString withoutAudioMarks(QString caption)
{
    while (caption.startsWith(audioMark()))
        caption.remove(0, audioMark().size());
    return caption;
}

void writeLinkSettings(QSettings &settings, const LinkSettings &link)
{
    using namespace SettingsKey;
    settings.setValue(IsServer, link.isServer);
    settings.setValue(UseUdp, link.useUdp);
    settings.setValue(SerialPort, link.serialPortName);
    settings.setValue(ServerHost, link.serverHost);
    settings.setValue(ServerPort, link.serverPort);
    settings.setValue(ClientHost, link.clientHost);
    settings.setValue(ClientPort, link.clientPort);
    const auto store = [&settings](const char *key, const QVariant &value, bool isDefault) {
        if (isDefault)
            settings.remove(key);
        // A site-wide value beneath would show through the default the user chose.
        if (!isDefault || settings.contains(key))
            settings.setValue(key, value);
    };
    store(RelayGroup, link.relayGroup, link.relayGroup.isEmpty());
    // A hop limit typed by hand that is none stays as typed until the dialog replaces it.
    store(RelayTtl, link.relayTtlGiven.isEmpty() ? QVariant(link.relayTtl) : QVariant(link.relayTtlGiven),
          link.relayTtl == MulticastTtl::Default && link.relayTtlGiven.isEmpty());
    store(ReceiveGroup, link.receiveGroup, link.receiveGroup.isEmpty());
}

void writeCaptions(QSettings &settings, const std::array<QString, 3> &captions)
{
    using namespace SettingsKey;
    settings.setValue(LabelMeter1, captions[0]);
    settings.setValue(LabelMeter2, captions[1]);
    settings.setValue(LabelMeter3, captions[2]);
}

QVariantMap storedDefaults()
{
    static const QVariantMap defaults = [] {
        QTemporaryDir folder;
        QSettings empty(folder.filePath(QStringLiteral("defaults.conf")), QSettings::IniFormat);
        const StationSettings read = readStationSettings(empty);
        writeLinkSettings(empty, read.link);
        writeCaptions(empty, read.captions);
        writeGuardSettings(empty, read.guard);
        writeAudioSettings(empty, read.audio);
        QVariantMap written;
        for (const QString &key : empty.allKeys())
            written.insert(key, empty.value(key));
        return written;
    }();
    return defaults;
}

void applyApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::OrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
}
