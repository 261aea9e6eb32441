#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace levmarksim {

class FrameSink;
class LevelSource;

// Takes levels from a source and hands one frame to the sink every 1/rate seconds.
// Frames keep to the clock: a late tick does not bring a burst of catch-up frames.
class Simulator : public QObject
{
    Q_OBJECT

public:
    // `count` 0 runs until stopped; otherwise it ends after that many frames were sent.
    Simulator(LevelSource *source, FrameSink *sink, int framesPerSecond, long long count,
              QObject *parent = nullptr);

    void start();
    long long framesSent() const { return m_sent; }

signals:
    // 0: done (count reached or the source ran out); 1: the sink failed.
    void finished(int exitCode);

private:
    void tick();
    void scheduleNext();
    void finish(int exitCode);

    LevelSource *m_source;
    FrameSink *m_sink;
    int m_rate;
    long long m_count;
    long long m_sent = 0;
    long long m_tick = 0; // frames since m_clock was started
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_finished = false;
};

} // namespace levmarksim
