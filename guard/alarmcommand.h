#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>

class QProcess;
class QTimer;

// The operator's own program, run on alarms: started without a shell with the
// configured arguments and then the event's, never waited for. One runs per pair at
// a time, in a process group of its own, until the whole group is gone; what comes
// meanwhile waits its turn, and a group still there at the time limit is killed, as is
// every group when this object goes. Its output is read: the first lines of a run go to
// the log, the rest are counted.
class AlarmCommand : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 10000;
    // Events waiting per pair. Alarms come seconds apart, so a full queue means the
    // command hangs: the oldest waiting event is dropped, and that is reported.
    static constexpr int MaxWaiting = 16;
    // One slot per pair, and one for the studio's own events (on air, mic live).
    static constexpr int StudioSlot = 3;
    static constexpr int Slots = 4;
    // Lines of output (standard output and error together) logged per run, and how much
    // of a line is kept.
    static constexpr int MaxOutputLines = 5;
    static constexpr int MaxOutputLineBytes = 200;

    explicit AlarmCommand(QObject *parent = nullptr);
    ~AlarmCommand() override;

    // An empty program runs nothing.
    void setCommand(const QString &program, const QStringList &arguments);
    void setTimeoutMs(int ms) { timeoutMs = ms; }

    // Runs the command for a pair (0 to 2) or the studio with these arguments appended:
    // the event, the pair ("studio" for the studio's own events), the state and the time.
    void run(int pair, const QStringList &eventArguments);

    // "Prog", "Sub", "CRM" or "studio".
    static QString slotName(int slot);

    bool isRunning(int pair) const;
    int waiting(int pair) const;

signals:
    // A run ended, however: exited, crashed, killed or never started.
    void runFinished(int pair);

private:
    struct Slot
    {
        // Busy from the start until the process and its whole group are gone.
        bool busy = false;
        QProcess *process = nullptr;
        qint64 group = 0;
        bool killed = false;
        QTimer *killTimer = nullptr;
        QTimer *groupTimer = nullptr;
        int linesShown = 0;
        quint64 linesHeld = 0;
        // The unfinished last line of standard output and of standard error.
        QByteArray partial[2];
        // Program first, then every argument.
        QList<QStringList> queue;
        bool overflowReported = false;
    };

    void startNext(int pair);
    void readOutput(int pair);
    void outputLine(int pair, int channel, const QByteArray &line);
    void commandExited(int pair);
    void checkGroup(int pair);
    void timeUp(int pair);
    void runEnded(int pair);

    QString program;
    QStringList arguments;
    int timeoutMs = DefaultTimeoutMs;
    std::array<Slot, Slots> runs;
};

// Whether a process group still has a member that is not merely waiting to be reaped.
bool processGroupAlive(qint64 group);
