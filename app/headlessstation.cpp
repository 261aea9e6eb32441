#include "headlessstation.h"

#include "brokerpublisher.h"
#include "eventlog.h"
#include "guard.h"
#include "journallog.h"
#include "servicelog.h"
#include "servicenotifier.h"
#include "settingsstore.h"
#include "shutdownsignals.h"
#include "station.h"
#include "statusservice.h"
#include "version.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>

Q_LOGGING_CATEGORY(lcHeadless, "levmark.headless", QtInfoMsg)

namespace {

// systemd names one folder per directory setting, or several joined by colons.
QString firstDirectory(const char *variable)
{
    return QString::fromLocal8Bit(qgetenv(variable)).section(QLatin1Char(':'), 0, 0);
}

bool sameLink(const LinkSettings &a, const LinkSettings &b)
{
    return a.isServer == b.isServer && a.useUdp == b.useUdp && a.serialPortName == b.serialPortName
        && a.serverHost == b.serverHost && a.serverPort == b.serverPort && a.clientHost == b.clientHost
        && a.clientPort == b.clientPort && a.relayGroup == b.relayGroup && a.relayTtl == b.relayTtl
        && a.relayTtlGiven == b.relayTtlGiven && a.receiveGroup == b.receiveGroup;
}

} // namespace

HeadlessStation::HeadlessStation(const std::optional<ListenAddress> &http, const QString &mqtt, QObject *parent)
    : QObject(parent)
    , http(http)
    , mqtt(mqtt)
{
    notifier = new ServiceNotifier(this);
    station = new Station(MonotonicClock::system(), eventLogPath(), this);
    station->programStarted(QStringLiteral("Levmark " LEVMARK_VERSION " headless"));
    connect(station->meterLink(), &MeterLink::healthChanged, this, &HeadlessStation::showHealth);
    qCInfo(lcHeadless).noquote() << tr("Headless: settings from %1, event log %2")
                                        .arg(settingsPath(), station->guard()->eventLog().filePath());
    apply(read());
    publish(readBroker());
    showHealth();
    notifier->ready();
}

HeadlessStation::~HeadlessStation()
{
    notifier->stopping();
    // Offline on the broker before the link closes.
    delete broker;
    broker = nullptr;
    station->stop();
}

QString HeadlessStation::settingsPath()
{
    const QString folder = firstDirectory("CONFIGURATION_DIRECTORY");
    return folder.isEmpty() ? SettingsStore().fileName() : folder + QStringLiteral("/levmark.conf");
}

QString HeadlessStation::eventLogPath()
{
    const QString folder = firstDirectory("STATE_DIRECTORY");
    return folder.isEmpty() ? EventLog::defaultPath() : folder + QStringLiteral("/events.csv");
}

StationSettings HeadlessStation::read() const
{
    if (qEnvironmentVariableIsSet("CONFIGURATION_DIRECTORY"))
        return readStationSettings(SettingsStore(settingsPath(), QSettings::IniFormat));
    return readStationSettings(SettingsStore());
}

BrokerSettings HeadlessStation::readBroker() const
{
    BrokerSettings settings = qEnvironmentVariableIsSet("CONFIGURATION_DIRECTORY")
                                  ? readBrokerSettings(SettingsStore(settingsPath(), QSettings::IniFormat))
                                  : readBrokerSettings(SettingsStore());
    if (!mqtt.isEmpty()) {
        settings.enabled = true;
        settings.url = mqtt;
    }
    return settings;
}

void HeadlessStation::publish(const BrokerSettings &settings)
{
    if (!settings.enabled) {
        delete broker;
        broker = nullptr;
        return;
    }
    if (!broker)
        broker = new BrokerPublisher(station, QStringLiteral(LEVMARK_VERSION), this);
    broker->start(settings);
}

void HeadlessStation::reload()
{
    notifier->reloading();
    qCInfo(lcHeadless).noquote() << tr("Headless: reading the settings again");
    apply(read());
    publish(readBroker());
    notifier->ready();
}

void HeadlessStation::apply(const StationSettings &settings)
{
    for (int pair = 0; pair < Station::PairCount; ++pair)
        station->setCaption(pair, settings.captions[size_t(pair)]);
    station->setGuardSettings(settings.guard);
    // A reload that leaves the link alone keeps its frames flowing.
    if (!service || !sameLink(settings.link, current.link))
        station->openLink(settings.link);
    serve(settings);
    current = settings;
}

void HeadlessStation::serve(const StationSettings &settings)
{
    std::optional<ListenAddress> wanted = http;
    if (!wanted && settings.httpEnabled) {
        QString problem;
        wanted = storedListenAddress(settings.httpAddress, settings.httpPort, &problem);
        if (!wanted)
            qCWarning(lcService).noquote() << tr("Status service: the settings name no usable address: %1").arg(problem);
    }
    if (!service) {
        service = new StatusService(this);
        service->state().version = QStringLiteral(LEVMARK_VERSION);
        service->follow(station);
    }
    if (wanted == served && service->isRunning())
        return;
    service->stop();
    service->setHostNames(settings.httpHosts);
    served = wanted;
    if (served)
        service->start(*served);
}

void HeadlessStation::showHealth()
{
    notifier->setStatus(station->meterLink()->health().description());
}

int runHeadless(int argc, char **argv, const std::optional<ListenAddress> &http, const QString &mqtt)
{
    QCoreApplication app(argc, argv);
    applyApplicationIdentity();
    logToJournalWhenThere();
    int result;
    {
        ShutdownSignals shutdown;
        HeadlessStation headless(http, mqtt);
        QObject::connect(&shutdown, &ShutdownSignals::shutdownRequested, &headless, [&headless](int signalNumber) {
            if (signalNumber == SIGHUP)
                headless.reload();
            else
                QCoreApplication::quit();
        });
        result = app.exec();
    }
    return result;
}
