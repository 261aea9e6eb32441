#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>

class QProcess;
class QTimer;

// The operator's own program, run on alarms: started without a shell with the
// configured arguments and then the event's, never waited for. One runs per pair at
// a time; what comes meanwhile waits its turn, and one that takes too long is killed.
class AlarmCommand : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 10000;
    // Events waiting per pair. Alarms come seconds apart, so a full queue means the
    // command hangs: the oldest waiting event is dropped, and that is reported.
    static constexpr int MaxWaiting = 16;
    static constexpr int Slots = 3;

    explicit AlarmCommand(QObject *parent = nullptr);
    ~AlarmCommand() override;

    // An empty program runs nothing.
    void setCommand(const QString &program, const QStringList &arguments);
    void setTimeoutMs(int ms) { timeoutMs = ms; }

    // Runs the command for a pair (0 to 2) with these arguments appended: the event,
    // the pair, the state and the time.
    void run(int pair, const QStringList &eventArguments);

    bool isRunning(int pair) const;
    int waiting(int pair) const;

signals:
    // A run ended, however: exited, crashed, killed or never started.
    void runFinished(int pair);

private:
    struct Slot
    {
        QProcess *process = nullptr;
        QTimer *killTimer = nullptr;
        // Program first, then every argument.
        QList<QStringList> queue;
        bool overflowReported = false;
    };

    void startNext(int pair);
    void processEnded(int pair);

    QString program;
    QStringList arguments;
    int timeoutMs = DefaultTimeoutMs;
    std::array<Slot, Slots> runs;
};
