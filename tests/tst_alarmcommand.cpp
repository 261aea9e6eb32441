#include "alarmcommand.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <signal.h>

// The operator's alarm command: run without a shell, its arguments exactly as given,
// one at a time per pair with the rest waiting their turn, and killed when it hangs.

namespace {

// Writes "begin" and "end" with its arguments in brackets; a run whose arguments
// mention "slow" starts a child and waits for it, as a hanging curl would.
const char Script[] = "#!/bin/sh\n"
                      "out=\"$1\"; shift\n"
                      "args=\n"
                      "for a in \"$@\"; do args=\"$args [$a]\"; done\n"
                      "echo \"begin$args\" >> \"$out\"\n"
                      "case \"$*\" in *slow*) sleep 30 & echo \"child $!\" >> \"$out\"; wait; esac\n"
                      "echo \"end$args\" >> \"$out\"\n";

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool processGone(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    // A zombie waits only for whoever reaps it.
    return status.readAll().contains("State:\tZ");
}

} // namespace

class TestAlarmCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void argumentsArriveInOrderWithoutAShell();
    void onePerPairTheRestWait();
    void hangingCommandIsKilledWithItsChildren();
    void fullQueueDropsTheOldest();
    void missingProgramDoesNotBlockTheQueue();
    void noProgramRunsNothing();
    void childrenLeftBehindEndAtTheTimeLimit();
    void childrenEndWhenLevmarkDoes();
    void outputIsReadAndBounded_data();
    void outputIsReadAndBounded();

private:
    QStringList lines() const { return linesOf(out); }

    QTemporaryDir dir;
    QString script;
    QString out;
};

void TestAlarmCommand::init()
{
    script = dir.filePath(QStringLiteral("alarm.sh"));
    out = dir.filePath(QStringLiteral("runs.txt"));
    QFile::remove(out);
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(Script) > 0);
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void TestAlarmCommand::argumentsArriveInOrderWithoutAShell()
{
    AlarmCommand command;
    QSignalSpy finished(&command, &AlarmCommand::runFinished);
    const QString trap = dir.filePath(QStringLiteral("trapped"));
    command.setCommand(script, {out, QStringLiteral("two words"), QStringLiteral("$(touch %1)").arg(trap),
                                QStringLiteral(";"), QStringLiteral("*"), QString()});
    command.run(0, {QStringLiteral("silence"), QStringLiteral("Prog"), QStringLiteral("start"),
                    QStringLiteral("2026-03-01T12:00:11+01:00")});
    QVERIFY(command.isRunning(0));
    QTRY_COMPARE(finished.count(), 1);

    const QString args = QStringLiteral(" [two words] [$(touch %1)] [;] [*] [] [silence] [Prog] "
                                        "[start] [2026-03-01T12:00:11+01:00]")
                             .arg(trap);
    QCOMPARE(lines(), (QStringList{"begin" + args, "end" + args}));
    QVERIFY(!QFile::exists(trap));
    QVERIFY(!command.isRunning(0));
}

void TestAlarmCommand::onePerPairTheRestWait()
{
    AlarmCommand command;
    command.setCommand(script, {out});
    QSignalSpy finished(&command, &AlarmCommand::runFinished);
    command.run(0, {"silence", "Prog", "start"});
    command.run(0, {"silence", "Prog", "end"});
    command.run(0, {"overload", "Prog", "latched"});
    // Another pair does not wait for this one.
    command.run(1, {"silence", "Sub", "start"});
    QVERIFY(command.isRunning(0));
    QVERIFY(command.isRunning(1));
    QCOMPARE(command.waiting(0), 2);
    QCOMPARE(command.waiting(1), 0);
    QTRY_COMPARE(finished.count(), 4);

    QStringList prog;
    for (const QString &line : lines())
        if (line.contains(QLatin1String("[Prog]")))
            prog.append(line);
    // Begin and end alternate: never two of a pair at once, and in the order they came.
    QCOMPARE(prog, (QStringList{"begin [silence] [Prog] [start]", "end [silence] [Prog] [start]",
                                "begin [silence] [Prog] [end]", "end [silence] [Prog] [end]",
                                "begin [overload] [Prog] [latched]", "end [overload] [Prog] [latched]"}));
    QVERIFY(lines().contains(QStringLiteral("begin [silence] [Sub] [start]")));
}

void TestAlarmCommand::hangingCommandIsKilledWithItsChildren()
{
    AlarmCommand command;
    QCOMPARE(int(AlarmCommand::DefaultTimeoutMs), 10000);
    command.setTimeoutMs(300);
    command.setCommand(script, {out});
    QSignalSpy finished(&command, &AlarmCommand::runFinished);
    QTest::ignoreMessage(QtWarningMsg, "Alarm command for Prog still running after 300 ms; killed");
    command.run(0, {"slow"});
    command.run(0, {"next"});
    // The waiting one may well have run too by the time this looks.
    QTRY_VERIFY(finished.count() >= 1);

    QStringList seen = lines();
    QCOMPARE(seen.value(0), QStringLiteral("begin [slow]"));
    QVERIFY(seen.value(1).startsWith(QLatin1String("child ")));
    const qint64 child = seen.value(1).mid(6).toLongLong();
    QVERIFY(child > 0);
    // The whole command is gone, not only the shell that started it.
    QTRY_VERIFY(processGone(child));

    // The event that waited runs next.
    QTRY_COMPARE(finished.count(), 2);
    seen = lines();
    QCOMPARE(seen.mid(2), (QStringList{"begin [next]", "end [next]"}));
}

void TestAlarmCommand::fullQueueDropsTheOldest()
{
    AlarmCommand command;
    command.setTimeoutMs(300);
    command.setCommand(script, {out});
    QSignalSpy finished(&command, &AlarmCommand::runFinished);
    QTest::ignoreMessage(QtWarningMsg, "Alarm command for Prog falls behind: 16 events waiting, the oldest dropped");
    QTest::ignoreMessage(QtWarningMsg, "Alarm command for Prog still running after 300 ms; killed");
    command.run(0, {"slow"});
    const int extra = 4;
    for (int n = 0; n < AlarmCommand::MaxWaiting + extra; ++n)
        command.run(0, {QString::number(n)});
    QCOMPARE(command.waiting(0), int(AlarmCommand::MaxWaiting));

    QTRY_COMPARE(finished.count(), 1 + AlarmCommand::MaxWaiting);
    QStringList begun;
    for (const QString &line : lines())
        if (line.startsWith(QLatin1String("begin ")))
            begun.append(line.mid(6));
    QStringList expected{"[slow]"};
    for (int n = extra; n < AlarmCommand::MaxWaiting + extra; ++n)
        expected.append(QStringLiteral("[%1]").arg(n));
    QCOMPARE(begun, expected);
}

void TestAlarmCommand::missingProgramDoesNotBlockTheQueue()
{
    AlarmCommand command;
    const QString missing = dir.filePath(QStringLiteral("no-such-program"));
    command.setCommand(missing, {out});
    QSignalSpy finished(&command, &AlarmCommand::runFinished);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Alarm command .*no-such-program for Prog could not be started")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Alarm command .*no-such-program for Prog could not be started")));
    command.run(0, {"a"});
    command.run(0, {"b"});
    QTRY_COMPARE(finished.count(), 2);
    QVERIFY(!command.isRunning(0));
    QCOMPARE(command.waiting(0), 0);
}

void TestAlarmCommand::noProgramRunsNothing()
{
    AlarmCommand command;
    command.setCommand(QString(), {out});
    command.run(0, {"a"});
    QVERIFY(!command.isRunning(0));
    // Nor does a pair that does not exist.
    command.setCommand(script, {out});
    command.run(-1, {"a"});
    command.run(AlarmCommand::Slots, {"a"});
    QVERIFY(!command.isRunning(0));
    QTest::qWait(50);
    QVERIFY(!QFile::exists(out));
}

namespace {

QStringList alarmLines;
QtMessageHandler previousHandler = nullptr;

void collectAlarmLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "levmark.alarm")
        alarmLines.append(message);
    else if (previousHandler)
        previousHandler(type, context, message);
}

// The pid a command wrote into a file, once it is there.
qint64 pidIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

} // namespace

// The command exits at once and leaves a child behind: the run lasts until its group
// is gone, and the child is ended at the time limit.
void TestAlarmCommand::childrenLeftBehindEndAtTheTimeLimit()
{
    AlarmCommand command;
    const int limitMs = 500;
    command.setTimeoutMs(limitMs);
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    command.setCommand(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("sleep 300 & echo $! > \"$0\"; exit 0"), pidFile});
    QSignalSpy finished(&command, &AlarmCommand::runFinished);
    QTest::ignoreMessage(QtWarningMsg, "Alarm command for Prog left processes running after 500 ms; killed them");
    QElapsedTimer since;
    since.start();
    command.run(0, {"silence", "Prog", "start"});
    command.run(0, {"silence", "Prog", "end"});
    QTRY_VERIFY(pidIn(pidFile) > 0);
    const qint64 child = pidIn(pidFile);
    // The shell is gone, its child is not: the next event still waits.
    QTest::qWait(200);
    QVERIFY(!processGone(child));
    QVERIFY(command.isRunning(0));
    QCOMPARE(command.waiting(0), 1);
    QCOMPARE(finished.count(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(processGone(child), limitMs + 1000);
    QTRY_VERIFY(finished.count() >= 1);
    // The waiting run went next, and its child is ended in its turn.
    QTRY_VERIFY(pidIn(pidFile) != child && pidIn(pidFile) > 0);
    const qint64 second = pidIn(pidFile);
    QTest::ignoreMessage(QtWarningMsg, "Alarm command for Prog left processes running after 500 ms; killed them");
    QTRY_VERIFY_WITH_TIMEOUT(processGone(second), limitMs + 1000);
    QTRY_COMPARE(finished.count(), 2);
    QVERIFY(!command.isRunning(0));
}

void TestAlarmCommand::childrenEndWhenLevmarkDoes()
{
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    QFile::remove(pidFile);
    qint64 lingering = 0;
    qint64 running = 0;
    {
        AlarmCommand command;
        command.setCommand(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("sleep 300 & echo $! >> \"$0\"; [ \"$1\" = wait ] && wait"),
                            pidFile});
        // One command that left its child and exited, one still running with its child.
        command.run(0, {"exit"});
        command.run(1, {"wait"});
        QTRY_VERIFY(linesOf(pidFile).size() == 2);
        lingering = linesOf(pidFile).value(0).toLongLong();
        running = linesOf(pidFile).value(1).toLongLong();
        QVERIFY(lingering > 0 && running > 0);
        QVERIFY(command.isRunning(0));
        QVERIFY(command.isRunning(1));
    }
    QTRY_VERIFY_WITH_TIMEOUT(processGone(lingering) && processGone(running), 1000);
}

void TestAlarmCommand::outputIsReadAndBounded_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a few lines on both channels")
        << "echo one; echo two >&2; printf 'no line end'"
        << QStringList{"Alarm command for Prog said: one", "Alarm command for Prog said: two",
                       "Alarm command for Prog said: no line end"};
    // 5 MB in lines of 100 characters: 50,000 lines.
    QTest::newRow("megabytes on standard error")
        << "head -c 5000000 /dev/zero | tr '\\0' x | fold -w 100 >&2"
        << QStringList{"Alarm command for Prog said: " + QString(100, QLatin1Char('x')),
                       "Alarm command for Prog said: " + QString(100, QLatin1Char('x')),
                       "Alarm command for Prog said: " + QString(100, QLatin1Char('x')),
                       "Alarm command for Prog said: " + QString(100, QLatin1Char('x')),
                       "Alarm command for Prog said: " + QString(100, QLatin1Char('x')),
                       "Alarm command for Prog: 49,995 more lines of output not shown"};
    QTest::newRow("one endless line")
        << "head -c 3000000 /dev/zero | tr '\\0' y >&2"
        << QStringList{"Alarm command for Prog said: " + QString(AlarmCommand::MaxOutputLineBytes, QLatin1Char('y'))};
    QTest::newRow("control characters")
        << "printf 'bell\\007 and \\033[31mred\\n'"
        << QStringList{"Alarm command for Prog said: bell  and  [31mred"};
}

void TestAlarmCommand::outputIsReadAndBounded()
{
    QFETCH(QString, script);
    QFETCH(QStringList, expected);
    AlarmCommand command;
    command.setTimeoutMs(60000);
    command.setCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    QSignalSpy finished(&command, &AlarmCommand::runFinished);
    alarmLines.clear();
    previousHandler = qInstallMessageHandler(collectAlarmLines);
    command.run(0, {"silence", "Prog", "start"});
    const bool done = QTest::qWaitFor([&] { return finished.count() == 1; }, 60000);
    qInstallMessageHandler(previousHandler);
    QVERIFY(done);
    QCOMPARE(alarmLines, expected);
}

LEVMARK_TEST_MAIN(TestAlarmCommand)
#include "tst_alarmcommand.moc"
