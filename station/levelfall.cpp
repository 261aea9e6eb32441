#include "levelfall.h"

#include <QTimer>

LevelFall::LevelFall(QObject *parent)
    : QObject(parent)
{
    target.fill(MeterFrame::FloordB);
    levels.fill(MeterFrame::FloordB);
    releaseTimer = new QTimer(this);
    releaseTimer->setInterval(StepIntervalMs);
    connect(releaseTimer, &QTimer::timeout, this, &LevelFall::takeDueSteps);
}

void LevelFall::applyFrame(const Levels &frame)
{
    // The steps due so far are taken toward the targets they fell due under.
    if (releaseTimer->isActive())
        takeDueSteps();
    target = frame;
    // A peak shows the moment its frame arrives: frames that come between two steps
    // would otherwise replace it unseen.
    bool moved = false;
    for (int i = 0; i < MeterCount; ++i) {
        const MeterScale &scale = scales[size_t(i)];
        if (frame[i] > levels[i]) {
            const double peak = fallMeter(levels[i], frame[i], StepdB, scale.mindB, scale.maxdB, 1).level;
            moved |= peak != levels[i];
            levels[i] = peak;
        }
    }
    if (moved)
        emit shownChanged();
    wake();
}

void LevelFall::dropTargets()
{
    target.fill(MeterFrame::FloordB);
    wake();
}

void LevelFall::moveShown(int meter, double level)
{
    levels[size_t(meter)] = level;
    wake();
}

void LevelFall::takeDueSteps()
{
    const qint64 steps = schedule.takeDueSteps(fallClock->nowMs());
    // A wake-up a little early finds no step due yet.
    if (steps == 0)
        return;
    // Every level rests on its target: nothing to do until the next frame or reopening.
    if (!takeSteps(steps))
        releaseTimer->stop();
}

void LevelFall::wake()
{
    if (releaseTimer->isActive())
        return;
    bool moving = false;
    for (int i = 0; i < MeterCount && !moving; ++i) {
        const MeterScale &scale = scales[size_t(i)];
        moving = !fallMeter(levels[i], target[i], StepdB, scale.mindB, scale.maxdB, 0).settled;
    }
    if (!moving)
        return;
    releaseTimer->setInterval(fallWakeIntervalMs(StepIntervalMs, refreshHz ? refreshHz() : 0.0));
    schedule.start(fallClock->nowMs());
    releaseTimer->start();
}

bool LevelFall::takeSteps(qint64 steps)
{
    bool moving = false;
    bool moved = false;
    for (int i = 0; i < MeterCount; ++i) {
        const MeterScale &scale = scales[size_t(i)];
        const MeterFall fall = fallMeter(levels[i], target[i], StepdB, scale.mindB, scale.maxdB, steps);
        moved |= fall.level != levels[i];
        levels[i] = fall.level;
        moving |= !fall.settled;
    }
    if (moved)
        emit shownChanged();
    return moving;
}
