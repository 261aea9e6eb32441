/*
 * Drives EventLog through its text formatting, appending, rotation and failure handling, and
 * judges it by reading the files back from disk. Tests that expect trouble swap in a message
 * handler that gathers warnings in a shared list, then put the old handler back before checking.
 * Two tests need more than one process: the full-disk test runs this same program again inside a
 * private mount namespace, and the rotation test forks two writers onto one path. Rotated files
 * are read from .4 down to the current one, which gives the events oldest first.
 */
#include "eventlog.h"
#include "testsupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <ctime>

#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

// The event log as a station reads it the morning after: one line per event, local
// time with its offset, bounded on disk, and never a reason for the display to stop.

namespace {

// Shared by the tests that install collectWarnings(); each clears it first, so the count covers
// its own appends alone.
QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        warnings.append(message);
}

// A missing file and an empty one both give an empty list. The newline that ends the last line
// adds no entry, so the size is the header plus the events.
QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Qt reads TZ again for every conversion to local time.
void setTimeZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class TestEventLog : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each data row too, so a zone set by timestamp() does not reach the later tests,
    // whose expected lines carry +00:00.
    void cleanup() { setTimeZone("UTC"); }

    void timestamp_data();
    void timestamp();
    void csvLine_data();
    void csvLine();
    void linesAreAppendedUnderOneHeader();
    void rotatesKeepingFiveFiles();
    void unwritableLogIsReportedOnce();
    void defaultPathIsInTheDataFolder();
    void fragmentIsTakenBack();
    void fullDiskKeepsWholeLines();
    void twoProcessesRotatingLoseNothing();
};

void TestEventLog::timestamp_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");

    // The 999 ms show that the time is cut to whole seconds, not rounded: 09:30:05.999 must read
    // 09:30:05, not 09:30:06.
    const QDateTime winter(QDate(2026, 1, 15), QTime(9, 30, 5, 999), Qt::UTC);
    const QDateTime summer(QDate(2026, 7, 15), QTime(9, 30, 5), Qt::UTC);
    QTest::newRow("UTC") << QByteArray("UTC") << winter << "2026-01-15T09:30:05+00:00";
    QTest::newRow("Amsterdam in winter")
        << QByteArray("Europe/Amsterdam") << winter << "2026-01-15T10:30:05+01:00";
    QTest::newRow("Amsterdam in summer")
        << QByteArray("Europe/Amsterdam") << summer << "2026-07-15T11:30:05+02:00";
    QTest::newRow("half an hour behind")
        << QByteArray("America/St_Johns") << winter << "2026-01-15T06:00:05-03:30";
    QTest::newRow("across midnight")
        << QByteArray("Pacific/Auckland") << winter << "2026-01-15T22:30:05+13:00";
}

void TestEventLog::timestamp()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    setTimeZone(zone);
    QCOMPARE(EventLog::timestamp(when), text);
    // The text must also name the same instant when parsed back, whatever the zone; only the
    // milliseconds are gone, so they are taken off the original before comparing.
    QCOMPARE(QDateTime::fromString(text, Qt::ISODate), when.addMSecs(-when.time().msec()));
}

void TestEventLog::csvLine_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("line");

    // A field is quoted only when it holds a comma, a quote or a line break, and a quote inside it
    // is doubled. Empty fields keep their commas, so a line has four columns even without a pair
    // or detail.
    QTest::newRow("plain") << QStringList{"t", "silence start", "Prog", "below -40.0 dB for 10.0 s"}
                           << "t,silence start,Prog,below -40.0 dB for 10.0 s";
    QTest::newRow("empty pair") << QStringList{"t", "program start", "", ""} << "t,program start,,";
    QTest::newRow("comma in the detail")
        << QStringList{"t", "link down", "", "Down: serial port /dev/ttyUSB0 (gone, unplugged)"}
        << "t,link down,,\"Down: serial port /dev/ttyUSB0 (gone, unplugged)\"";
    QTest::newRow("quotes in the detail") << QStringList{"t", "e", "", "say \"hi\""}
                                          << "t,e,,\"say \"\"hi\"\"\"";
    QTest::newRow("line break in the detail") << QStringList{"t", "e", "", "a\nb"} << "t,e,,\"a\nb\"";
}

void TestEventLog::csvLine()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, line);
    QCOMPARE(EventLog::csvLine(fields), line);
}

void TestEventLog::linesAreAppendedUnderOneHeader()
{
    QTemporaryDir dir;
    // The folder "deeper" does not exist yet, so the first append also has to make it.
    const QString path = dir.filePath(QStringLiteral("deeper/events.csv"));
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    {
        EventLog log(path);
        QVERIFY(log.append(when, QStringLiteral("program start"), QString(), QStringLiteral("Levmark")));
        QVERIFY(log.append(when.addSecs(11), QStringLiteral("silence start"), QStringLiteral("Prog"),
                           QStringLiteral("below -40.0 dB for 10.0 s")));
    }
    // Flushed at once: the lines are on disk before anything else happens.
    QCOMPARE(linesOf(path),
             (QStringList{"time,event,pair,detail", "2026-03-01T12:00:00+00:00,program start,,Levmark",
                          "2026-03-01T12:00:11+00:00,silence start,Prog,below -40.0 dB for 10.0 s"}));

    // A later start of the program appends to the same file.
    EventLog again(path);
    // The file already has its header and two events, so this line makes four and no second header
    // may appear.
    QVERIFY(again.append(when.addSecs(60), QStringLiteral("program stop"), QString(), QString()));
    const QStringList lines = linesOf(path);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.count(QStringLiteral("time,event,pair,detail")), 1);
    QCOMPARE(lines.last(), QStringLiteral("2026-03-01T12:01:00+00:00,program stop,,"));
}

void TestEventLog::rotatesKeepingFiveFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.csv"));
    EventLog log(path);
    // With its newline the header takes 23 bytes and each event here 58, so a file holds four
    // events (255 bytes) and a fifth would make 313. Five files thus keep at most 20 of the 100
    // events, and the oldest kept is number 80 or later.
    const qint64 limit = 300;
    log.setRotateBytes(limit);
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const int events = 100;
    for (int n = 0; n < events; ++n)
        QVERIFY(log.append(when, QStringLiteral("overload latched"), QStringLiteral("Prog"),
                           QStringLiteral("event %1").arg(n, 3, 10, QLatin1Char('0'))));

    QVERIFY(!QFile::exists(path + QStringLiteral(".5")));
    // Oldest first: .4, .3, .2, .1, then the current file, each under its own header.
    QStringList kept;
    for (const QString &name : {QStringLiteral(".4"), QStringLiteral(".3"), QStringLiteral(".2"),
                                QStringLiteral(".1"), QString()}) {
        QVERIFY2(QFile::exists(path + name), qPrintable(name));
        QVERIFY(QFileInfo(path + name).size() <= limit);
        QStringList lines = linesOf(path + name);
        QCOMPARE(lines.takeFirst(), QStringLiteral("time,event,pair,detail"));
        kept += lines;
    }
    // What is kept is the newest events, in order, without a gap.
    QCOMPARE(kept.last(), QStringLiteral("2026-03-01T12:00:00+00:00,overload latched,Prog,event 099"));
    // Each detail ends in a three-digit number, so the last three characters of a line give its
    // place in the sequence.
    const int first = kept.first().right(3).toInt();
    QVERIFY(first > 0);
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(kept[i].right(3).toInt(), first + i);
}

void TestEventLog::unwritableLogIsReportedOnce()
{
    QTemporaryDir dir;
    // A file where the log's folder should be: no one, not even root, can write there.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EventLog log(dir.filePath(QStringLiteral("blocked/events.csv")));

    warnings.clear();
    // The old handler goes back before any check, since a failing QVERIFY returns at once and
    // would leave the collector installed.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    const QDateTime when = QDateTime::currentDateTime();
    bool written = false;
    // The || calls append() only while nothing has been written, so all three attempts are made
    // just when each one fails. Three failures must then give a single warning.
    for (int n = 0; n < 3; ++n)
        written = written || log.append(when, QStringLiteral("silence start"), QStringLiteral("Prog"), QString());
    qInstallMessageHandler(previous);

    QVERIFY(!written);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("blocked/events.csv")), qPrintable(warnings[0]));

    // Once the folder can be made, the log writes again.
    QVERIFY(QFile::remove(blocker.fileName()));
    QVERIFY(log.append(when, QStringLiteral("silence end"), QStringLiteral("Prog"), QString()));
}

void TestEventLog::defaultPathIsInTheDataFolder()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Havrel Elvont B.V."));
    QCoreApplication::setApplicationName(QStringLiteral("Levmark"));
    const QString path = EventLog::defaultPath();
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("events.csv"));
    QCOMPARE(QFileInfo(path).absolutePath(),
             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // Shows that the path follows XDG_DATA_HOME, and not a fixed folder under the user's home.
    QVERIFY(path.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + QLatin1Char('/')));
}

namespace {

// A whole line of the log: its time, then three fields.
bool wholeLine(const QString &line)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(time,event,pair,detail|\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d,[a-z ]+,[A-Za-z]*,.*)$"));
    // The last field matches anything, so the pattern alone would accept two lines glued together,
    // such as "...,Levmark2026-03-01T12:00:05...". Skipping ten characters passes the line's own
    // date, and another date followed by T after that means a second line.
    return pattern.match(line).hasMatch() && !line.mid(10).contains(QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT")));
}

QByteArray mountNamespace()
{
    // The link's text identifies the namespace, so two processes in the same one read the same
    // text. readlink() adds no terminator, hence the length it returns is used; a failure gives an
    // empty array.
    char target[128] = {};
    const ssize_t n = ::readlink("/proc/self/ns/mnt", target, sizeof target - 1);
    return n > 0 ? QByteArray(target, int(n)) : QByteArray();
}

// Exit status with which the inner shell reports that the mount failed, so that the outer run can
// skip instead of fail.
constexpr int NoTmpfs = 77;

} // namespace

// A line cut short before this Levmark came (a crash, an older version on a full disk)
// is taken back before the next one, so the two are never glued.
void TestEventLog::fragmentIsTakenBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file ends in "20" with no newline. Were it left there, the next event would begin
    // "202026-03-01T".
    file.write("time,event,pair,detail\n2026-03-01T12:00:00+00:00,program start,,Levmark\n20");
    file.close();
    EventLog log(path);
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 0, 5), Qt::UTC);
    QVERIFY(log.append(when, QStringLiteral("silence start"), QStringLiteral("Prog"), QString()));
    QCOMPARE(linesOf(path), (QStringList{"time,event,pair,detail", "2026-03-01T12:00:00+00:00,program start,,Levmark",
                                         "2026-03-01T12:00:05+00:00,silence start,Prog,"}));
}

// On a small file system of its own (a tmpfs in a mount namespace this test makes),
// the log fills the disk, is refused, and writes again once there is room.
void TestEventLog::fullDiskKeepsWholeLines()
{
    // Set only for the inner run, so it decides which half of this function runs: without it, the
    // test starts itself again and judges the result; with it, the test fills the disk.
    const QByteArray inside = qgetenv("LEVMARK_TEST_TMPFS");
    if (inside.isEmpty()) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("unshare (util-linux) is not installed: no private mount namespace");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess inner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LEVMARK_TEST_TMPFS"), dir.path());
        environment.insert(QStringLiteral("LEVMARK_TEST_OUTER_MNT"), QString::fromLatin1(mountNamespace()));
        inner.setProcessEnvironment(environment);
        inner.setProcessChannelMode(QProcess::MergedChannels);
        // After -c and the script, the shell takes the folder as $0 and the program with its test
        // name as "$@". The exec replaces the shell, so the exit status seen outside is the test's
        // own. The mount is private and goes away with the namespace, leaving the temporary folder
        // to be removed as usual.
        inner.start(unshare, {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                              QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("mount -t tmpfs -o size=16k levmark-test \"$0\" || exit %1; exec \"$@\"")
                                  .arg(NoTmpfs),
                              dir.path(), QCoreApplication::applicationFilePath(),
                              QStringLiteral("fullDiskKeepsWholeLines")});
        QVERIFY(inner.waitForFinished(120000));
        const QByteArray said = inner.readAll();
        if (inner.exitCode() != 0 && said.contains("unshare failed"))
            QSKIP(qPrintable(QStringLiteral("no private mount namespace can be made here: ") + QString::fromLocal8Bit(said).trimmed()));
        if (inner.exitCode() == NoTmpfs)
            QSKIP(qPrintable(QStringLiteral("no tmpfs can be mounted here: ") + QString::fromLocal8Bit(said).trimmed()));
        // Exit status 0 is not enough, as a skipped test also ends with 0; the PASS line shows
        // that the inner half really ran to its end.
        QVERIFY2(inner.exitCode() == 0 && said.contains("PASS   : TestEventLog::fullDiskKeepsWholeLines()"),
                 said.constData());
        return;
    }

    // Inside: a namespace this test made, and the tmpfs it mounted.
    QVERIFY(!mountNamespace().isEmpty());
    // Checked before anything is filled: a different namespace and a tmpfs at the folder mean that
    // the filler cannot use up the machine's real disk.
    QVERIFY(mountNamespace() != qgetenv("LEVMARK_TEST_OUTER_MNT"));
    struct statfs disk = {};
    QVERIFY(::statfs(inside.constData(), &disk) == 0);
    QCOMPARE(qint64(disk.f_type), qint64(0x01021994)); // TMPFS_MAGIC

    const QString folder = QFile::decodeName(inside);
    const QString path = folder + QStringLiteral("/events.csv");
    EventLog log(path);
    QDateTime when(QDate(2026, 12, 17), QTime(15, 4, 0), Qt::UTC);
    // Moves the time on by a second per attempt, written or not. The comma in the detail makes the
    // log quote it, which is why the last line is later expected to end in a quote.
    const auto append = [&](int n) {
        when = when.addSecs(1);
        return log.append(when, QStringLiteral("silence start"), QStringLiteral("Prog"),
                          QStringLiteral("below -40.0 dB for 10.0 s, number %1").arg(n));
    };
    for (int n = 0; n < 3; ++n)
        QVERIFY(append(n));

    // Everything else the disk holds goes to a filler.
    QFile filler(folder + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(1000, 'f');
    // flush() is part of the condition because write() may only fill QFile's buffer; the full disk
    // shows once the bytes are handed to the system.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    int written = 3;
    int lost = 0;
    // A tmpfs gives out whole pages, so the log may still grow within its last page after the
    // filler is refused. Hence the loop counts what still fits and stops at the fifth loss.
    for (int n = 3; n < 200 && lost < 5; ++n) {
        if (append(n))
            ++written;
        else
            ++lost;
    }
    qInstallMessageHandler(previous);
    QCOMPARE(lost, 5);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("No space left on device")), qPrintable(warnings[0]));
    QStringList lines = linesOf(path);
    // The header plus each append that returned true: a refused event may leave no part of itself
    // behind.
    QCOMPARE(lines.size(), 1 + written);
    for (const QString &line : lines)
        QVERIFY2(wholeLine(line), qPrintable(line));

    // Room again: the count of what was lost goes first, then the line itself.
    QVERIFY(QFile::remove(filler.fileName()));
    QVERIFY(append(999));
    lines = linesOf(path);
    QCOMPARE(lines.size(), 1 + written + 2);
    for (const QString &line : lines)
        QVERIFY2(wholeLine(line), qPrintable(line));
    QVERIFY2(lines[lines.size() - 2].endsWith(QStringLiteral(",events lost,,5 events could not be written: No space left on device")),
             qPrintable(lines[lines.size() - 2]));
    QVERIFY(lines.last().endsWith(QStringLiteral("number 999\"")));
}

// Two Levmarks on one data folder, rotating the same log as they write: every line of
// each is kept, in its order.
void TestEventLog::twoProcessesRotatingLoseNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.csv"));
    const int perWriter = 120;
    // An event takes 61 bytes here, so a file holds the header and up to 66 events. The 240 events
    // of both writers need at least four files, which leaves room within the five kept, so none
    // should be rotated away and the full sequences can be demanded.
    const qint64 rotateAt = 4096;
    QList<pid_t> writers;
    for (const char *name : {"A", "B"}) {
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            EventLog log(path);
            log.setRotateBytes(rotateAt);
            const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
            bool ok = true;
            // append() stands before the && so that it is called for each event, even after one
            // has failed.
            for (int n = 0; n < perWriter; ++n)
                ok = log.append(when, QStringLiteral("overload latched"), QStringLiteral("Prog"),
                                QStringLiteral("writer %1 %2").arg(QLatin1String(name)).arg(n, 3, 10, QLatin1Char('0')))
                    && ok;
            ::_exit(ok ? 0 : 1);
        }
        writers.append(pid);
    }
    // Both writers are started before the first wait, so they can run at the same time. WIFEXITED
    // also turns a writer ended by a signal into a failure.
    for (const pid_t pid : writers) {
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    QVERIFY2(QFile::exists(path + QStringLiteral(".2")), "the writers should have rotated the log");
    QMap<QString, QStringList> byWriter;
    for (const QString &name : {QStringLiteral(".4"), QStringLiteral(".3"), QStringLiteral(".2"),
                                QStringLiteral(".1"), QString()}) {
        // Not all the names need exist, and a missing file reads as no lines and is skipped. Going
        // from oldest to newest keeps each writer's events in the order they were written.
        QStringList lines = linesOf(path + name);
        if (lines.isEmpty())
            continue;
        QCOMPARE(lines.takeFirst(), QStringLiteral("time,event,pair,detail"));
        QVERIFY(QFileInfo(path + name).size() <= rotateAt);
        for (const QString &line : lines) {
            QVERIFY2(wholeLine(line), qPrintable(line));
            // Takes what follows the third comma: "writer A 007" splits so that value(1) is "A"
            // and value(2) is "007". value() gives an empty string when a part is missing, where
            // an index would assert.
            const QStringList writer = line.section(QLatin1Char(','), 3).split(QLatin1Char(' '));
            byWriter[writer.value(1)].append(writer.value(2));
        }
    }
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B")}) {
        // Comparing with the whole run from 000 to 119 catches a lost, repeated or misplaced event
        // at once. How the two writers' lines interleave is left open.
        QStringList expected;
        for (int n = 0; n < perWriter; ++n)
            expected.append(QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')));
        QCOMPARE(byWriter.value(name), expected);
    }
}

LEVMARK_TEST_MAIN(TestEventLog)
#include "tst_eventlog.moc"
