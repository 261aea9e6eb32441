#include "alarmcommand.h"

#include "alarmlog.h"
#include "guardsettings.h"

#include <QProcess>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

namespace {

// Each command leads a process group of its own, so a kill also takes what it started
// (a curl left behind would hold on past its time).
class AlarmProcess : public QProcess
{
public:
    using QProcess::QProcess;

    void killGroup()
    {
        const qint64 pid = processId();
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        kill();
    }

protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

} // namespace

AlarmCommand::AlarmCommand(QObject *parent)
    : QObject(parent)
{
    for (int pair = 0; pair < Slots; ++pair) {
        Slot &slot = runs[pair];
        slot.killTimer = new QTimer(this);
        slot.killTimer->setSingleShot(true);
        connect(slot.killTimer, &QTimer::timeout, this, [this, pair] {
            QProcess *process = runs[pair].process;
            if (!process)
                return;
            qCWarning(lcAlarm).noquote()
                << QStringLiteral("Alarm command for %1 still running after %2 ms; killed")
                       .arg(GuardPair::name(pair))
                       .arg(timeoutMs);
            static_cast<AlarmProcess *>(process)->killGroup();
        });
    }
}

AlarmCommand::~AlarmCommand()
{
    // Deleting a running QProcess kills it and waits for it, which must not call back.
    for (Slot &slot : runs)
        if (slot.process) {
            slot.process->disconnect(this);
            static_cast<AlarmProcess *>(slot.process)->killGroup();
            delete slot.process;
            slot.process = nullptr;
        }
}

void AlarmCommand::setCommand(const QString &newProgram, const QStringList &newArguments)
{
    program = newProgram.trimmed().isEmpty() ? QString() : newProgram;
    arguments = program.isEmpty() ? QStringList() : newArguments;
}

void AlarmCommand::run(int pair, const QStringList &eventArguments)
{
    if (program.isEmpty() || pair < 0 || pair >= Slots)
        return;
    Slot &slot = runs[pair];
    if (slot.queue.size() >= MaxWaiting) {
        slot.queue.removeFirst();
        if (!slot.overflowReported)
            qCWarning(lcAlarm).noquote()
                << QStringLiteral("Alarm command for %1 falls behind: %2 events waiting, the oldest dropped")
                       .arg(GuardPair::name(pair))
                       .arg(MaxWaiting);
        slot.overflowReported = true;
    }
    slot.queue.append(QStringList{program} + arguments + eventArguments);
    if (!slot.process)
        startNext(pair);
}

bool AlarmCommand::isRunning(int pair) const
{
    return pair >= 0 && pair < Slots && runs[pair].process;
}

int AlarmCommand::waiting(int pair) const
{
    return pair >= 0 && pair < Slots ? runs[pair].queue.size() : 0;
}

void AlarmCommand::startNext(int pair)
{
    Slot &slot = runs[pair];
    if (slot.queue.isEmpty()) {
        slot.overflowReported = false;
        return;
    }
    QStringList command = slot.queue.takeFirst();
    const QString executable = command.takeFirst();

    auto *process = new AlarmProcess(this);
    slot.process = process;
    // Nothing is read from the command: its output must not pile up in memory.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, pair] { processEnded(pair); });
    connect(process, &QProcess::errorOccurred, this, [this, pair, executable](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        qCWarning(lcAlarm).noquote() << QStringLiteral("Alarm command %1 for %2 could not be started: %3")
                                            .arg(executable, GuardPair::name(pair),
                                                 runs[pair].process->errorString());
        // A program that never started reports no finish.
        processEnded(pair);
    });
    slot.killTimer->start(timeoutMs);
    process->start(executable, command);
}

void AlarmCommand::processEnded(int pair)
{
    Slot &slot = runs[pair];
    if (!slot.process)
        return;
    slot.killTimer->stop();
    slot.process->disconnect(this);
    slot.process->deleteLater();
    slot.process = nullptr;
    emit runFinished(pair);
    startNext(pair);
}
