#include "alarmcommand.h"

#include "alarmlog.h"
#include "guardsettings.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace {

// Each command leads a process group of its own, so that what it starts can be found
// and ended with it (a curl left behind would hold on past its time).
class AlarmProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// How often a group whose leader has exited is looked at again.
constexpr int GroupPollMs = 100;
// How long a group that was sent SIGKILL may take to go before the next run starts
// all the same: a process stuck in the kernel must not stop the alarms.
constexpr int KilledGroupGraceMs = 1000;

QString tidied(const QByteArray &line)
{
    QString text = QString::fromUtf8(line.left(AlarmCommand::MaxOutputLineBytes));
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return text.trimmed();
}

} // namespace

bool processGroupAlive(qint64 group)
{
    if (group <= 0)
        return false;
    if (::kill(-pid_t(group), 0) != 0 && errno == ESRCH)
        return false;
    // Ended members stay in the group until whoever inherited them reaps them.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.read(512);
        // "pid (name) state ppid pgrp ...": the name may hold blanks and brackets.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X")
            return true;
    }
    return false;
}

AlarmCommand::AlarmCommand(QObject *parent)
    : QObject(parent)
{
    for (int pair = 0; pair < Slots; ++pair) {
        Slot &slot = runs[pair];
        slot.killTimer = new QTimer(this);
        slot.killTimer->setSingleShot(true);
        connect(slot.killTimer, &QTimer::timeout, this, [this, pair] { timeUp(pair); });
        slot.groupTimer = new QTimer(this);
        slot.groupTimer->setInterval(GroupPollMs);
        connect(slot.groupTimer, &QTimer::timeout, this, [this, pair] { checkGroup(pair); });
    }
}

AlarmCommand::~AlarmCommand()
{
    // Every group still running ends with Levmark. Deleting a running QProcess kills
    // it and waits for it, which must not call back.
    for (Slot &slot : runs) {
        if (slot.group > 0)
            ::kill(-pid_t(slot.group), SIGKILL);
        if (slot.process) {
            slot.process->disconnect(this);
            slot.process->kill();
            slot.process->waitForFinished(1000);
            delete slot.process;
            slot.process = nullptr;
        }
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
                       .arg(slotName(pair))
                       .arg(MaxWaiting);
        slot.overflowReported = true;
    }
    slot.queue.append(QStringList{program} + arguments + eventArguments);
    if (!slot.busy)
        startNext(pair);
}

QString AlarmCommand::slotName(int slot)
{
    return slot == StudioSlot ? QStringLiteral("studio") : GuardPair::name(slot);
}

bool AlarmCommand::isRunning(int pair) const
{
    return pair >= 0 && pair < Slots && runs[pair].busy;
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
    slot.busy = true;
    slot.group = 0;
    slot.killed = false;
    slot.linesShown = 0;
    slot.linesHeld = 0;
    slot.partial[0].clear();
    slot.partial[1].clear();
    // Read as it comes, so nothing piles up; only the first lines reach the log.
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, [this, pair] { readOutput(pair); });
    connect(process, &QProcess::readyReadStandardError, this, [this, pair] { readOutput(pair); });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, pair] { commandExited(pair); });
    connect(process, &QProcess::errorOccurred, this, [this, pair, executable](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        qCWarning(lcAlarm).noquote() << QStringLiteral("Alarm command %1 for %2 could not be started: %3")
                                            .arg(executable, slotName(pair),
                                                 runs[pair].process->errorString());
        // A program that never started reports no finish, and has no group.
        runs[pair].group = 0;
        commandExited(pair);
    });
    slot.killTimer->start(timeoutMs);
    process->start(executable, command);
    // The child makes its own group before it runs the command; made here as well, the
    // group is there from now on, whichever of the two comes first.
    if (const qint64 pid = process->processId(); pid > 0 && runs[pair].process == process) {
        ::setpgid(pid_t(pid), pid_t(pid));
        slot.group = pid;
    }
}

void AlarmCommand::readOutput(int pair)
{
    Slot &slot = runs[pair];
    if (!slot.process)
        return;
    const QByteArray chunks[2] = {slot.process->readAllStandardOutput(), slot.process->readAllStandardError()};
    for (int channel = 0; channel < 2; ++channel) {
        QByteArray &partial = slot.partial[channel];
        for (const char c : chunks[channel]) {
            if (c == '\n') {
                outputLine(pair, channel, partial);
                partial.clear();
            } else if (partial.size() < MaxOutputLineBytes) {
                partial.append(c);
            }
        }
    }
}

void AlarmCommand::outputLine(int pair, int channel, const QByteArray &line)
{
    Slot &slot = runs[pair];
    if (slot.linesShown >= MaxOutputLines) {
        ++slot.linesHeld;
        return;
    }
    ++slot.linesShown;
    const QString text = QStringLiteral("Alarm command for %1 said: %2").arg(slotName(pair), tidied(line));
    if (channel == 1)
        qCWarning(lcAlarm).noquote() << text;
    else
        qCInfo(lcAlarm).noquote() << text;
}

void AlarmCommand::commandExited(int pair)
{
    Slot &slot = runs[pair];
    if (!slot.process)
        return;
    readOutput(pair);
    for (int channel = 0; channel < 2; ++channel)
        if (!slot.partial[channel].isEmpty())
            outputLine(pair, channel, slot.partial[channel]);
    slot.process->disconnect(this);
    slot.process->deleteLater();
    slot.process = nullptr;
    if (slot.linesHeld > 0)
        qCInfo(lcAlarm).noquote() << QStringLiteral("Alarm command for %1: %2 more lines of output not shown")
                                         .arg(slotName(pair), QLocale(QLocale::English).toString(slot.linesHeld));
    // What it started may still run: the run lasts until its group is gone.
    checkGroup(pair);
}

void AlarmCommand::checkGroup(int pair)
{
    Slot &slot = runs[pair];
    if (slot.process)
        return;
    if (processGroupAlive(slot.group)) {
        if (!slot.groupTimer->isActive())
            slot.groupTimer->start();
        return;
    }
    runEnded(pair);
}

void AlarmCommand::timeUp(int pair)
{
    Slot &slot = runs[pair];
    if (!slot.busy)
        return;
    if (slot.killed) {
        // Sent SIGKILL and still not gone: the next run does not wait for it.
        runEnded(pair);
        return;
    }
    qCWarning(lcAlarm).noquote() << (slot.process ? QStringLiteral("Alarm command for %1 still running after %2 ms; killed")
                                                  : QStringLiteral("Alarm command for %1 left processes running after %2 ms; "
                                                                   "killed them"))
                                        .arg(slotName(pair))
                                        .arg(timeoutMs);
    slot.killed = true;
    if (slot.group > 0)
        ::kill(-pid_t(slot.group), SIGKILL);
    if (slot.process)
        slot.process->kill();
    slot.killTimer->start(KilledGroupGraceMs);
}

void AlarmCommand::runEnded(int pair)
{
    Slot &slot = runs[pair];
    if (!slot.busy)
        return;
    slot.killTimer->stop();
    slot.groupTimer->stop();
    slot.busy = false;
    slot.group = 0;
    emit runFinished(pair);
    startNext(pair);
}
