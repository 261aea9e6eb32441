#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

// Levmark as a JACK client: six input ports named after the meters, connected to the
// ports the settings name, at start and whenever they or the server come back. The
// server's thread only copies each period into a bounded lock-free ring and counts
// what did not fit; this object takes the samples out on its own thread and hands
// them on. A server that is missing or goes away is tried again every 2 s.
class JackInput : public QObject
{
    Q_OBJECT

public:
    static constexpr int ChannelCount = 6;
    static constexpr int RetryMs = 2000;
    // Samples are taken every 10 ms, or at the pace the display asks for (at most 50 ms).
    static constexpr int TakeIntervalMs = 10;
    static constexpr int LongestTakeIntervalMs = 50;

    enum class State {
        Off,     // not asked for
        Waiting, // no server, or the server refused us: tried again
        Running, // measuring; a missing port is a problem, not a stop
    };

    struct Status
    {
        State state = State::Off;
        // Why it waits, or what is wrong while it runs ("no port system:capture_9"); empty when all is well.
        QString problem;
        unsigned sampleRate = 0;
        quint64 xruns = 0;
        // Frames the ring could not take: the samples were late.
        quint64 droppedFrames = 0;

        // "Audio input: no JACK server", for the lamp's tooltip; empty while all is well.
        QString problemLine() const;

        bool operator==(const Status &other) const
        {
            return state == other.state && problem == other.problem && sampleRate == other.sampleRate
                && xruns == other.xruns && droppedFrames == other.droppedFrames;
        }
        bool operator!=(const Status &other) const { return !(*this == other); }
    };

    // Frames of six interleaved channels, and the rate they were taken at.
    using Sink = std::function<void(const float *frames, std::size_t count, unsigned sampleRate)>;

    explicit JackInput(QObject *parent = nullptr);
    ~JackInput() override;

    void setSink(Sink sink) { take = std::move(sink); }
    // The interval samples are taken at, bounded to 10 .. 50 ms.
    void setTakeInterval(int ms);
    int takeInterval() const;
    // Becomes the client clientName and connects each input to the named port (none when empty).
    void start(const QString &clientName, const std::array<QString, ChannelCount> &connections);
    void stop();

    const Status &status() const { return current; }
    // "prog_left", ...: the input ports' own names.
    static QString inputName(int channel);
    // The longest full port name ("client:port") JACK takes, in bytes of UTF-8.
    static int longestPortName();

signals:
    // The state, the problem, the rate or the counts changed.
    void statusChanged();
    // The ring was emptied into the sink, whether samples came or not: while the input
    // runs, this is the pace the display may follow.
    void drained();

private:
    struct Realtime;

    void tryOpen();
    void close(const QString &why);
    void takeSamples();
    void connectPorts();
    void setStatus(const Status &status);

    std::unique_ptr<Realtime> rt;
    Sink take;
    QString name;
    std::array<QString, ChannelCount> wanted;
    Status current;
    QTimer *retryTimer = nullptr;
    QTimer *takeTimer = nullptr;
    std::vector<float> taken;
    bool wantedRunning = false;
};
