/*
 * Sends one frame per tick from source to sink at a steady rate. start() arms a one-shot timer,
 * and each tick fetches levels, writes the encoded frame and arms the timer for the next. The run
 * ends when the source is empty, the count is reached or a write fails; finished() then carries
 * the exit code.
 */
#include "simulator.h"

#include "framesink.h"
#include "levelsource.h"
#include "simframe.h"

#include <QTextStream>

namespace levmarksim {

Simulator::Simulator(LevelSource *source, FrameSink *sink, int framesPerSecond, long long count,
                     QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_sink(sink)
    , m_rate(framesPerSecond)
    , m_count(count)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Simulator::tick);
}

void Simulator::start()
{
    m_clock.start();
    m_tick = 0;
    m_timer.start(0);
}

void Simulator::tick()
{
    Levels levels;
    if (!m_source->next(&levels)) {
        finish(0);
        return;
    }
    switch (m_sink->write(encodeFrame(levels))) {
    case FrameSink::Result::Sent:
        ++m_sent;
        break;
    case FrameSink::Result::Dropped:
        break;
    case FrameSink::Result::Failed:
        QTextStream(stderr) << "levmark-sim: " << m_sink->errorString() << Qt::endl;
        finish(1);
        return;
    }
    // Dropped frames do not count towards the limit.
    if (m_count > 0 && m_sent >= m_count) {
        finish(0);
        return;
    }
    scheduleNext();
}

void Simulator::scheduleNext()
{
    ++m_tick;
    // Due times are taken from the clock's start, so rounding does not add up: at 30 a second they
    // are 33, 66 and 100 ms.
    qint64 dueMs = m_tick * 1000 / m_rate;
    const qint64 nowMs = m_clock.elapsed();
    // More than a frame behind (a stalled machine): start counting again from now.
    if (nowMs - dueMs > 1000 / m_rate) {
        // Missed frames are skipped rather than sent in a burst; the next one goes out at once.
        m_clock.start();
        m_tick = 0;
        dueMs = 0;
    } else {
        dueMs -= nowMs;
    }
    m_timer.start(int(qMax<qint64>(0, dueMs)));
}

void Simulator::finish(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    // A sink whose write failed is not asked to drain.
    if (exitCode == 0)
        m_sink->finish();
    emit finished(exitCode);
}

} // namespace levmarksim
