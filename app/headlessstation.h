#pragma once

#include "brokersettings.h"
#include "listenaddress.h"
#include "stationsettings.h"

#include <QObject>
#include <QString>
#include <optional>

class BrokerPublisher;
class ServiceNotifier;
class Station;
class StatusService;

// The station without a display, for the box beside the console: the link and its
// relay, the guard with its event log and alarm command, and the status service.
// Under systemd its settings are $CONFIGURATION_DIRECTORY/levmark.conf and its event
// log lies in $STATE_DIRECTORY; elsewhere the user's, as for the window. It reads its
// settings and never writes them.
class HeadlessStation : public QObject
{
    Q_OBJECT

public:
    // http and mqtt: --http and --mqtt, which win over the settings for this run.
    HeadlessStation(const std::optional<ListenAddress> &http, const QString &mqtt, QObject *parent = nullptr);
    ~HeadlessStation() override;

    // SIGHUP: the settings read again and applied; a link or broker connection that did
    // not change stays open. A file that cannot be read (missing, unreadable, no settings
    // file) leaves the running settings as they are, with one warning.
    void reload();
    Station *core() const { return station; }

    static QString settingsPath();
    static QString eventLogPath();

private:
    // False when a reload found the file unreadable and kept the running settings.
    bool readAndApply(bool reloading);
    void apply(const StationSettings &settings);
    void publish(const BrokerSettings &settings);
    void serve(const StationSettings &settings);
    void showHealth();

    Station *station = nullptr;
    StatusService *service = nullptr;
    ServiceNotifier *notifier = nullptr;
    BrokerPublisher *broker = nullptr;
    std::optional<ListenAddress> http;
    QString mqtt;
    std::optional<ListenAddress> served;
    StationSettings current;
};

// The headless program: an application without a display, the station, and the
// signals: SIGTERM and SIGINT end it, SIGHUP reloads the settings.
int runHeadless(int argc, char **argv, const std::optional<ListenAddress> &http, const QString &mqtt);
