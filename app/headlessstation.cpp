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
#include <QFileInfo>
#include <QLoggingCategory>

#include <csignal>
#include <memory>

Q_LOGGING_CATEGORY(lcHeadless, "levmark.headless", QtInfoMsg)

namespace {

// systemd names one folder per directory setting, or several joined by colons.
QString firstDirectory(const char *variable)
{
    return QString::fromLocal8Bit(qgetenv(variable)).section(QLatin1Char(':'), 0, 0);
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
    readAndApply(false);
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
    return folder.isEmpty() ? SettingsStore::userFilePath() : folder + QStringLiteral("/levmark.conf");
}

QString HeadlessStation::eventLogPath()
{
    const QString folder = firstDirectory("STATE_DIRECTORY");
    return folder.isEmpty() ? EventLog::defaultPath() : folder + QStringLiteral("/events.csv");
}

bool HeadlessStation::readAndApply(bool reloading)
{
    const bool systemFile = qEnvironmentVariableIsSet("CONFIGURATION_DIRECTORY");
    const QString path = settingsPath();
    QString fault = settingsFileFault(path);
    // The user's file may be missing while the site's files beneath it say everything.
    if (!systemFile && !QFileInfo::exists(path))
        fault.clear();
    if (!fault.isEmpty() && reloading) {
        qCWarning(lcHeadless).noquote()
            << tr("Headless: the settings file %1 cannot be read (%2); the running settings stay").arg(path, fault);
        return false;
    }
    if (!fault.isEmpty() && !QFileInfo::exists(path)) {
        qCInfo(lcHeadless).noquote() << tr("Headless: no settings file %1; the defaults apply").arg(path);
    } else if (!fault.isEmpty()) {
        qCWarning(lcHeadless).noquote()
            << tr("Headless: the settings file %1 cannot be read (%2); what can be read of it applies, the "
                  "defaults for the rest")
                   .arg(path, fault);
    }
    // One reading of the store for the station and the broker both; the file is never
    // mended, renamed or written from here.
    const std::unique_ptr<SettingsStore> store =
        systemFile ? std::make_unique<SettingsStore>(path, QSettings::IniFormat, SettingsStore::Mending::Never)
                   : std::make_unique<SettingsStore>(SettingsStore::Mending::Never);
    if (reloading && store->status() != QSettings::NoError) {
        qCWarning(lcHeadless).noquote()
            << tr("Headless: the settings file %1 cannot be read (it is no settings file); the running settings "
                  "stay")
                   .arg(path);
        return false;
    }
    apply(readStationSettings(*store));
    BrokerSettings broker = readBrokerSettings(*store);
    if (!mqtt.isEmpty()) {
        broker.enabled = true;
        broker.url = mqtt;
    }
    publish(broker);
    return true;
}

void HeadlessStation::publish(const BrokerSettings &settings)
{
    if (!settings.enabled) {
        delete broker;
        broker = nullptr;
        return;
    }
    if (!broker) {
        broker = new BrokerPublisher(station, QStringLiteral(LEVMARK_VERSION), this);
        connect(broker, &BrokerPublisher::commanded, station, &Station::command);
    }
    broker->start(settings);
}

void HeadlessStation::reload()
{
    notifier->reloading();
    qCInfo(lcHeadless).noquote() << tr("Headless: reading the settings again");
    readAndApply(true);
    notifier->ready();
}

void HeadlessStation::apply(const StationSettings &settings)
{
    for (int pair = 0; pair < Station::PairCount; ++pair)
        station->setCaption(pair, settings.captions[size_t(pair)]);
    station->setGuardSettings(settings.guard);
    station->setAudioSettings(settings.audio);
    station->setControlSettings(settings.control);
    // A reload that leaves the link alone keeps its frames flowing.
    if (!service || settings.link != current.link)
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
        connect(service, &StatusService::commanded, station, &Station::command);
    }
    // Read again at each reload, so a new token needs no restart.
    service->setControlTokenFile(settings.httpControlTokenFile);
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
