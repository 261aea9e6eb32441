#include "statusservice.h"

#include "controlaccess.h"
#include "servicelimits.h"
#include "servicelog.h"
#include "statusserver.h"
#include "station.h"

#include <QTimer>

Q_LOGGING_CATEGORY(lcService, "levmark.service", QtInfoMsg)

StatusService::StatusService(QObject *parent, const MonotonicClock &clock)
    : QObject(parent)
    , clock(clock)
    , server(std::make_unique<StatusServer>(snapshots))
    , levelPacer(ServiceLimits::MinLevelIntervalMs)
{
    levelTimer = new QTimer(this);
    levelTimer->setSingleShot(true);
    levelTimer->setTimerType(Qt::PreciseTimer);
    connect(levelTimer, &QTimer::timeout, this, &StatusService::publish);
    watchTimer = new QTimer(this);
    watchTimer->setInterval(ServiceLimits::WatchIntervalMs);
    connect(watchTimer, &QTimer::timeout, this, [this] { server->watch(this->clock.nowMs()); });
    qRegisterMetaType<ControlCommand>();
    // From the polling thread to this one; a command still on its way when this
    // object goes is dropped with it.
    server->setCommandHandler([this](const ControlCommand &command) {
        QMetaObject::invokeMethod(this, [this, command] { emit commanded(command); }, Qt::QueuedConnection);
    });
    line = tr("Status service: off");
}

StatusService::~StatusService() = default;

void StatusService::setControlTokenFile(const QString &path)
{
    controlTokenFile = path;
    if (server->isRunning())
        readControlToken();
}

void StatusService::readControlToken()
{
    std::optional<QByteArray> digest;
    if (!controlTokenFile.isEmpty()) {
        QString problem;
        digest = ControlAccess::readTokenDigest(controlTokenFile, &problem);
        if (!digest)
            qCWarning(lcService).noquote() << tr("Status service: no control over HTTP: %1").arg(problem);
    }
    if (digest && !controlOn)
        qCInfo(lcService).noquote() << tr("Status service: control over HTTP with the token in %1").arg(controlTokenFile);
    controlOn = digest.has_value();
    server->setControlTokenDigest(digest.value_or(QByteArray()));
}

bool StatusService::start(const ListenAddress &address)
{
    readControlToken();
    if (!server->start(address, hostNames)) {
        line = tr("Status service: cannot listen on %1: %2").arg(address.toString(), server->errorString());
        qCWarning(lcService).noquote() << line;
        return false;
    }
    line = tr("Status service: http://%1/").arg(server->boundAddress().toString());
    qCInfo(lcService).noquote() << line;
    watchTimer->start();
    publish();
    return true;
}

void StatusService::stop()
{
    if (!server->isRunning())
        return;
    watchTimer->stop();
    server->stop();
    line = tr("Status service: off");
    qCInfo(lcService).noquote() << line;
}

bool StatusService::isRunning() const
{
    return server->isRunning();
}

ListenAddress StatusService::boundAddress() const
{
    return server->boundAddress();
}

QString StatusService::statusLine() const
{
    return line;
}

int StatusService::connectionCount() const
{
    return server->connectionCount();
}

void StatusService::publishNow()
{
    levelTimer->stop();
    publish();
}

void StatusService::publishLevels()
{
    if (levelTimer->isActive())
        return;
    const qint64 delay = levelPacer.delayAt(clock.nowMs());
    if (delay == 0)
        publish();
    else
        levelTimer->start(int(delay));
}

void StatusService::follow(const Station *station)
{
    followed = station;
    connect(station, &Station::published, this, [this](Station::Change change) {
        if (change == Station::Change::Levels)
            publishLevels();
        else
            publishNow();
    });
}

void StatusService::publish()
{
    // A service that could not bind keeps its line for the About box, and no snapshots.
    if (!server->isRunning())
        return;
    if (followed)
        static_cast<StationSnapshot &>(current) = *followed->snapshot();
    const qint64 now = clock.nowMs();
    levelPacer.publishedAt(now);
    // Built here, swapped on the board under its lock, read by the server's threads.
    snapshots.publish(std::make_shared<const StatusSnapshot>(++sequence, current, now));
    server->published();
}
