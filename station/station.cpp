#include "station.h"

#include "clocktime.h"
#include "guard.h"
#include "secondticker.h"

Station::Station(const MonotonicClock &clock, const QString &eventLogPath, QObject *parent)
    : QObject(parent)
    , syncSource(systemClockSync())
{
    console = new MeterLink(this);
    levelFall = new LevelFall(this);
    onAirGuard = new Guard(clock, eventLogPath, this);
    onAirGuard->setObjectName(QStringLiteral("guard"));

    connect(console, &MeterLink::levelsReceived, this, &Station::frameReceived);
    connect(console, &MeterLink::healthChanged, onAirGuard, &Guard::setLinkHealth);
    connect(console, &MeterLink::healthChanged, this, [this] { publish(Change::State); });
    connect(onAirGuard, &Guard::stateChanged, this, &Station::guardChanged);

    synchronised = syncSource();
    moment = QDateTime::currentDateTime();
    connect(SecondTicker::shared(), &SecondTicker::secondBegan, this, &Station::secondBegan);
    announcedGuard = onAirGuard->snapshot();
}

void Station::programStarted(const QString &detail)
{
    onAirGuard->programStarted(detail);
    onAirGuard->setClockSynchronised(synchronised);
}

Station::~Station()
{
    stop();
}

void Station::stop()
{
    if (!console)
        return;
    onAirGuard->programStopping();
    // The port goes first, so nothing is read while the faces write their settings.
    delete console;
    console = nullptr;
}

void Station::openLink(const LinkSettings &settings)
{
    link = settings;
    if (!console)
        return;
    levelFall->dropTargets();
    console->open(link);
    onAirGuard->setLinkHealth(console->health());
    watchChosenLink();
}

void Station::setGuardSettings(const GuardSettings &settings)
{
    chosenGuard = settings;
    watchChosenLink();
}

void Station::watchChosenLink()
{
    // With no console link chosen nobody expects levels, and the link lamp says so
    // already: "NO LEVELS" would only stand over a display still being set up.
    const bool chosen = link.useUdp && !link.isServer ? !link.clientHost.isEmpty() : !link.serialPortName.isEmpty();
    GuardSettings running = chosenGuard;
    if (!chosen) {
        for (GuardSettings::Silence &silence : running.silence)
            silence.watch = false;
    }
    if (running != onAirGuard->settings())
        onAirGuard->setSettings(running);
}

void Station::setCaption(int pair, const QString &text)
{
    if (captionTexts[size_t(pair)] == text)
        return;
    captionTexts[size_t(pair)] = text;
    emit captionsChanged();
    publish(Change::State);
}

void Station::setClockSyncSource(ClockSyncSource source)
{
    syncSource = source ? std::move(source) : systemClockSync();
}

bool Station::clockSynchronised() const
{
    return synchronised;
}

void Station::frameReceived(const MeterLink::Levels &levels)
{
    levelFall->applyFrame(levels);
    lastFrameMs = MonotonicClock::system().nowMs();
    onAirGuard->feedLevels(levels);
    publish(Change::Levels);
}

void Station::guardChanged()
{
    const GuardSnapshot now = onAirGuard->snapshot();
    const bool alarms = alarmsChanged(announcedGuard, now);
    announcedGuard = now;
    // Only counts moved: they go out with the levels, at the levels' pace.
    publish(alarms ? Change::State : Change::Levels);
}

void Station::secondBegan(const QDateTime &second)
{
    moment = second;
    const bool now = syncSource();
    if (now != synchronised) {
        synchronised = now;
        onAirGuard->setClockSynchronised(synchronised);
    }
    publish(Change::State);
}

void Station::publish(Change change)
{
    made.reset();
    emit published(change);
}

std::shared_ptr<const StationSnapshot> Station::snapshot() const
{
    if (made)
        return made;
    auto snapshot = std::make_shared<StationSnapshot>();
    snapshot->time = moment;
    snapshot->timeText = clockTimeText(moment.time());
    snapshot->dateText = clockDateText(moment.date());
    snapshot->health = console ? console->health() : onAirGuard->linkHealth();
    snapshot->captions = captionTexts;
    snapshot->levels = levelFall->targets();
    snapshot->guard = onAirGuard->snapshot();
    snapshot->clockSynchronised = synchronised;
    if (console) {
        snapshot->framesAccepted = console->framesAccepted();
        snapshot->framesDropped = console->framesDropped();
    }
    snapshot->lastFrameMs = lastFrameMs;
    made = std::move(snapshot);
    return made;
}
