/*
 * Checks how guard settings are read from a settings file, written back and judged for problems.
 * Most tests write a small INI file into a temporary directory with storeWritten(), read it with
 * readFrom() and compare the whole GuardSettings with what is expected. Warnings about ignored
 * values are caught by a message handler installed around a single read. The limits are also
 * tested without a file, by handing settings to guardSettingsProblem(), which returns an empty
 * text when there is nothing to report.
 */
#include "guardsettings.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

// The guard's keys live in the program's settings file, next to the twelve keys the
// window has always kept; hand edits must never cost more than the one bad value.

Q_DECLARE_METATYPE(GuardSettings)

namespace {

// The store as a person typed it in an editor.
QString storeWritten(const QTemporaryDir &dir, const QByteArray &lines)
{
    // The name is the same each time and the file is truncated, so a test can write several stores
    // in turn into one directory. An empty path comes back when opening or writing fails. Keys
    // under [General] are read by QSettings without a group name.
    const QString path = dir.filePath(QStringLiteral("Levmark.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write("[General]\n" + lines) <= 0)
        return QString();
    // The file object closes on return, so the lines are on disk before a caller opens the path.
    return path;
}

// Each call opens its own store, so what it returns comes from the file and not from an object
// that a test still holds.
GuardSettings readFrom(const QString &path)
{
    const SettingsStore store(path, QSettings::IniFormat);
    return readGuardSettings(store);
}

// The twelve keys as a user's store holds them.
const QByteArray WindowKeys = "is_server=true\n"
                              "use_udp=false\n"
                              "serialport=/dev/ttyUSB0\n"
                              "server_host=10.0.0.5\n"
                              "server_port=47011\n"
                              "client_host=10.0.0.6\n"
                              "client_port=47012\n"
                              "labelMeter1=Programme, live\n"
                              "labelMeter2=Sub\n"
                              "labelMeter3=CRM\n"
                              "current_screen=1\n"
                              "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\n";

} // namespace

class TestGuardSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaultsWhenMissing();
    void roundTripKeepsEveryOtherKey();
    void badValuesFallBack_data();
    void badValuesFallBack();
    void ignoredValueIsNamedOnce_data();
    void ignoredValueIsNamedOnce();
    void handEditedAlarmCommand();
    void problems_data();
    void problems();

private:
    // Shared by the whole run and used for plainFile. Tests that write a store declare a local dir
    // that hides this one, so each starts with an empty directory.
    QTemporaryDir dir;
    // Path of a file that exists but cannot be executed, for one row of problems_data().
    QString plainFile;
};

// Qt Test runs this before the other slots, so plainFile is set by the time problems_data() builds
// its rows.
void TestGuardSettings::initTestCase()
{
    plainFile = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(plainFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Read and write for the owner and no execute bit, which is the one thing wrong with this file
    // as an alarm program.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

void TestGuardSettings::defaultsWhenMissing()
{
    QTemporaryDir dir;
    const GuardSettings read = readFrom(storeWritten(dir, WindowKeys));
    // This alone would pass whatever the defaults are; the values spelled out below pin them down.
    QCOMPARE(read, GuardSettings());

    QVERIFY(read.silence[GuardPair::Prog].watch);
    QVERIFY(!read.silence[GuardPair::Sub].watch);
    QVERIFY(!read.silence[GuardPair::Crm].watch);
    for (const GuardSettings::Silence &silence : read.silence) {
        QCOMPARE(silence.thresholddB, -40.0);
        // Times are milliseconds in the struct but seconds in the file, so prog_silence_hold=20
        // reads as 20000.
        QCOMPARE(silence.holdMs, 10000);
        QCOMPARE(silence.recoveryMs, 2000);
    }
    QCOMPARE(read.overloadThresholddB, 0.0);
    QVERIFY(!read.peakHold);
    QCOMPARE(read.peakHoldMs, 2000);
    QVERIFY(!read.peakHoldUntilReset);
    QVERIFY(read.alarmProgram.isEmpty());
    QVERIFY(guardSettingsProblem(read).isEmpty());
}

void TestGuardSettings::roundTripKeepsEveryOtherKey()
{
    QTemporaryDir dir;
    const QString path = storeWritten(dir, WindowKeys);
    QMap<QString, QVariant> before;
    {
        const SettingsStore store(path, QSettings::IniFormat);
        // Fixes the starting number of keys, on which the count at the end of the test depends.
        QCOMPARE(store.allKeys().size(), 12);
        for (const QString &key : store.allKeys())
            before.insert(key, store.value(key));
    }

    GuardSettings changed;
    // Watch, threshold in dB, hold and recovery in ms. The 500 ms recovery must survive being
    // stored as a fraction of a second.
    changed.silence[GuardPair::Prog] = {false, -45.5, 30000, 500};
    changed.silence[GuardPair::Crm] = {true, -30, 1000, 0};
    changed.overloadThresholddB = -3;
    changed.peakHold = true;
    changed.peakHoldMs = 500;
    changed.peakHoldUntilReset = true;
    changed.alarmProgram = QStringLiteral("/usr/bin/logger");
    // A comma separates list items in the INI format and quotes enclose them, so these arguments
    // come back whole only if both are escaped.
    changed.alarmArguments = QStringList{QStringLiteral("-t"), QStringLiteral("levmark, studio 2"),
                              QStringLiteral("\"quoted\"")};
    {
        // The inner block destroys the store before the file is read back.
        SettingsStore store(path, QSettings::IniFormat);
        writeGuardSettings(store, changed);
    }
    QCOMPARE(readFrom(path), changed);

    const SettingsStore store(path, QSettings::IniFormat);
    // Every window key must read the same as before the write, including the label with a comma
    // and the binary geometry.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(store.value(it.key()), it.value());
    // New keys are short lower-case words joined by underscores.
    const QRegularExpression keyForm(QStringLiteral("^[a-z]+(_[a-z]+)*$"));
    for (const QString &key : store.allKeys())
        if (!before.contains(key))
            QVERIFY2(keyForm.match(key).hasMatch(), qPrintable(key));
    // Four keys for each of three pairs and six for the rest, 30 in all. Sub was left at its
    // defaults, so this also shows that default values are written out.
    QCOMPARE(store.allKeys().size(), 12 + 3 * 4 + 6);
}

void TestGuardSettings::badValuesFallBack_data()
{
    // The line under test takes the place of the good line for its key in badValuesFallBack().
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<GuardSettings>("expected");

    // Each row: every key good but one; the good ones must survive the bad one.
    GuardSettings good;
    // These values differ from the defaults, so a row can tell a value that was read from one that
    // fell back. They must match the lines in badValuesFallBack(), where times are in seconds. CRM
    // has no lines and stays at its defaults.
    good.silence[GuardPair::Prog] = {false, -35, 20000, 3000};
    good.silence[GuardPair::Sub] = {true, -45, 5000, 1000};
    good.overloadThresholddB = -2;
    good.peakHold = true;
    good.peakHoldMs = 4000;

    // Copies good and changes one field, so every other field is still expected as the file has
    // it.
    const auto with = [&](auto change) {
        GuardSettings expected = good;
        change(expected);
        return expected;
    };

    // Only the bad value falls back, and to the built-in default of true; the false that good
    // holds is gone with its line.
    QTest::newRow("watch not a boolean") << QByteArray("prog_silence_watch=off\n")
                                         << with([&](GuardSettings &s) { s.silence[0].watch = true; });
    // A number followed by a unit is refused as a whole instead of being read as -40 up to the
    // letters. The expected -40 is the default, which happens to be the same number.
    QTest::newRow("threshold not a number")
        << QByteArray("prog_silence_threshold=-40dB\n")
        << with([&](GuardSettings &s) { s.silence[0].thresholddB = -40; });
    QTest::newRow("threshold above the scale's top")
        << QByteArray("sub_silence_threshold=12\n")
        << with([&](GuardSettings &s) { s.silence[1].thresholddB = -40; });
    // The lowest threshold allowed is -49, so -50 falls back.
    QTest::newRow("threshold at the floor")
        << QByteArray("sub_silence_threshold=-50\n")
        << with([&](GuardSettings &s) { s.silence[1].thresholddB = -40; });
    // Qt reads nan as a number, and it compares false both as below and as above a limit, so
    // testing for those two alone would let it through.
    QTest::newRow("threshold not finite")
        << QByteArray("sub_silence_threshold=nan\n")
        << with([&](GuardSettings &s) { s.silence[1].thresholddB = -40; });
    QTest::newRow("hold negative") << QByteArray("prog_silence_hold=-5\n")
                                   << with([&](GuardSettings &s) { s.silence[0].holdMs = 10000; });
    QTest::newRow("hold with a unit") << QByteArray("prog_silence_hold=20 s\n")
                                      << with([&](GuardSettings &s) { s.silence[0].holdMs = 10000; });
    // A valid number, but 1e12 s is 1e15 ms, more than a 32-bit int can hold.
    QTest::newRow("hold far too long") << QByteArray("prog_silence_hold=1e12\n")
                                       << with([&](GuardSettings &s) { s.silence[0].holdMs = 10000; });
    // Empty is not taken as 0, which would be a valid recovery time and end the alarm on the first
    // loud frame.
    QTest::newRow("recovery empty") << QByteArray("sub_silence_recovery=\n")
                                    << with([&](GuardSettings &s) { s.silence[1].recoveryMs = 2000; });
    // QSettings splits an unquoted value at the comma, so what arrives is a list and not a number.
    QTest::newRow("overload threshold a list")
        << QByteArray("overload_threshold=1, 2\n")
        << with([&](GuardSettings &s) { s.overloadThresholddB = 0; });
    QTest::newRow("peak hold time too short")
        << QByteArray("peak_hold_time=0.1\n") << with([&](GuardSettings &s) { s.peakHoldMs = 2000; });
    QTest::newRow("peak hold time too long")
        << QByteArray("peak_hold_time=61\n") << with([&](GuardSettings &s) { s.peakHoldMs = 2000; });
    QTest::newRow("peak hold a word") << QByteArray("peak_hold=yes please\n")
                                      << with([&](GuardSettings &s) { s.peakHold = false; });
    // The default is false, so getting good back unchanged shows that TRUE was understood.
    QTest::newRow("boolean in capitals reads") << QByteArray("peak_hold=TRUE\n") << good;
    QTest::newRow("decimal seconds read")
        << QByteArray("peak_hold_time=0.5\n") << with([&](GuardSettings &s) { s.peakHoldMs = 500; });
}

void TestGuardSettings::badValuesFallBack()
{
    QFETCH(QByteArray, line);
    QFETCH(GuardSettings, expected);

    QByteArray lines = WindowKeys + "prog_silence_watch=false\n"
                                    "prog_silence_threshold=-35\n"
                                    "prog_silence_hold=20\n"
                                    "prog_silence_recovery=3\n"
                                    "sub_silence_watch=true\n"
                                    "sub_silence_threshold=-45\n"
                                    "sub_silence_hold=5\n"
                                    "sub_silence_recovery=1\n"
                                    "overload_threshold=-2\n"
                                    "peak_hold=true\n"
                                    "peak_hold_time=4\n";
    // The bad line comes after the good one for the same key, which it replaces.
    const QByteArray key = line.left(line.indexOf('=') + 1);
    // The line break in front and the equals sign at the end make this match a whole key:
    // peak_hold= does not find peak_hold_time=.
    const int at = lines.indexOf("\n" + key);
    // The removal starts after the line break that was found and runs through the one ending the
    // line. The length is the end position minus at, so the neighbouring lines stay whole.
    if (at >= 0)
        lines.remove(at + 1, lines.indexOf('\n', at + 1) - at);
    lines += line;

    QTemporaryDir dir;
    const QString path = storeWritten(dir, lines);
    QCOMPARE(readFrom(path), expected);
    // What the reader falls back to must itself pass the check for problems.
    QVERIFY(guardSettingsProblem(readFrom(path)).isEmpty());

    // The window's own keys are read as before.
    const SettingsStore store(path, QSettings::IniFormat);
    // The unquoted comma makes QSettings read the label as a list; storedText() gives it back as
    // one text.
    QCOMPARE(storedText(store.value(SettingsKey::LabelMeter1)), QStringLiteral("Programme, live"));
    QCOMPARE(store.value(SettingsKey::SerialPort).toString(), QStringLiteral("/dev/ttyUSB0"));
}

namespace {

// A global, because a Qt message handler is a plain function and has no object to store into.
QStringList settingsWarnings;

void collectSettingsWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category can be null, so it is tested before the comparison. Messages of other kinds are
    // dropped while this handler is installed.
    if (type == QtWarningMsg && context.category && QByteArray(context.category) == "levmark.settings")
        settingsWarnings.append(message);
}

} // namespace

void TestGuardSettings::ignoredValueIsNamedOnce_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("warning"); // empty: none

    // The text names the key, the value as typed, what is wanted and what is used, and it is
    // compared word for word.
    QTest::newRow("watch not a boolean") << QByteArray("prog_silence_watch=off\n")
                                         << "Setting prog_silence_watch=\"off\" ignored: true or false is wanted; "
                                            "the default true is used";
    QTest::newRow("threshold with a unit")
        << QByteArray("sub_silence_threshold=-40dB\n")
        << "Setting sub_silence_threshold=\"-40dB\" ignored: a number from -49 to 0 is wanted; the default -40 is used";
    // One past the limit of 3600. The default is given in seconds, as in the file, although the
    // setting holds 10000 ms.
    QTest::newRow("hold too long") << QByteArray("crm_silence_hold=3601\n")
                                   << "Setting crm_silence_hold=\"3601\" ignored: a number from 1 to 3600 is wanted; "
                                      "the default 10 s is used";
    QTest::newRow("recovery empty") << QByteArray("sub_silence_recovery=\n")
                                    << "Setting sub_silence_recovery=\"\" ignored: a number from 0 to 600 is wanted; "
                                       "the default 2 s is used";
    // The list is shown again as it was typed, not as its separate items.
    QTest::newRow("overload threshold a list")
        << QByteArray("overload_threshold=1, 2\n")
        << "Setting overload_threshold=\"1, 2\" ignored: a number from -20 to 5 is wanted; the default 0 is used";
    QTest::newRow("peak hold time too short")
        << QByteArray("peak_hold_time=0.1\n")
        << "Setting peak_hold_time=\"0.1\" ignored: a number from 0.5 to 60 is wanted; the default 2 s is used";
    // The lower limit itself is accepted, so nothing is reported.
    QTest::newRow("good value") << QByteArray("peak_hold_time=0.5\n") << QString();
    // A key that is absent takes its default without a warning; otherwise every new store would
    // produce one for each key.
    QTest::newRow("missing key") << QByteArray() << QString();
}

// A value typed by hand that cannot be used is not dropped in silence: one warning
// names the key, what it held and what is used instead.
void TestGuardSettings::ignoredValueIsNamedOnce()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    const QString path = storeWritten(dir, WindowKeys + line);
    // The list outlives a row, so warnings from the row before must go first.
    settingsWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectSettingsWarnings);
    readFrom(path);
    // Put back before the comparison: a failing QCOMPARE returns at once and would leave the
    // collecting handler installed for the following tests.
    qInstallMessageHandler(previous);
    QCOMPARE(settingsWarnings, warning.isEmpty() ? QStringList() : QStringList{warning});
}

void TestGuardSettings::handEditedAlarmCommand()
{
    QTemporaryDir dir;
    // One argument reads as a text, several as a list; a quoted comma stays inside.
    GuardSettings read = readFrom(storeWritten(dir, "alarm_program=/usr/bin/logger\n"
                                                    "alarm_arguments=-t, \"levmark, studio\"\n"));
    QCOMPARE(read.alarmProgram, QStringLiteral("/usr/bin/logger"));
    QCOMPARE(read.alarmArguments, (QStringList{"-t", "levmark, studio"}));

    // Without a comma QSettings gives a plain text, which must become a list of one argument.
    read = readFrom(storeWritten(dir, "alarm_program=logger\nalarm_arguments=--id\n"));
    QCOMPARE(read.alarmArguments, QStringList{"--id"});

    // Arguments without a program run nothing, so they are not kept.
    read = readFrom(storeWritten(dir, "alarm_arguments=a, b\n"));
    QVERIFY(read.alarmProgram.isEmpty());
    QVERIFY(read.alarmArguments.isEmpty());
}

void TestGuardSettings::problems_data()
{
    QTest::addColumn<GuardSettings>("settings");
    QTest::addColumn<QString>("problem");

    // Starts from the defaults, so each row has exactly the one problem it sets.
    const auto with = [](auto change) {
        GuardSettings settings;
        change(settings);
        return settings;
    };
    QTest::newRow("defaults") << GuardSettings() << QString();
    // The limits themselves are allowed: for silence -49 and 0 dB, 1 s and 3600 s of hold, 0 s and
    // 600 s of recovery, and for overload and peak hold the upper end.
    QTest::newRow("edges of every range") << with([](GuardSettings &s) {
        s.silence[0] = {true, -49, 1000, 0};
        s.silence[1] = {true, 0, 3600 * 1000, 600 * 1000};
        s.overloadThresholddB = 5;
        s.peakHoldMs = 60000;
    }) << QString();
    // Index 2 is CRM, and the message must name the pair so that a user with three of them knows
    // which to correct.
    QTest::newRow("silence threshold too low")
        << with([](GuardSettings &s) { s.silence[2].thresholddB = -49.5; })
        << "The silence threshold of CRM must lie between -49 dB and 0 dB.";
    QTest::newRow("silence threshold not a number")
        << with([](GuardSettings &s) { s.silence[0].thresholddB = qQNaN(); })
        << "The silence threshold of Prog must lie between -49 dB and 0 dB.";
    // One millisecond under the limit of 1 s.
    QTest::newRow("hold too short") << with([](GuardSettings &s) { s.silence[1].holdMs = 999; })
                                    << "The silence hold time of Sub must lie between 1 s and 3600 s.";
    QTest::newRow("recovery negative")
        << with([](GuardSettings &s) { s.silence[0].recoveryMs = -1; })
        << "The silence recovery time of Prog must lie between 0 s and 600 s.";
    QTest::newRow("overload threshold too high")
        << with([](GuardSettings &s) { s.overloadThresholddB = 5.5; })
        << "The overload threshold must lie between -20 dB and 5 dB.";
    QTest::newRow("peak hold too short") << with([](GuardSettings &s) { s.peakHoldMs = 499; })
                                         << "The peak hold time must lie between 0.5 s and 60 s.";
    QTest::newRow("arguments without a program")
        << with([](GuardSettings &s) { s.alarmArguments = QStringList{"x"}; })
        << "The alarm command has arguments but no program.";
    // A bare name is looked up on the search path, so this row needs a system that has sh there.
    QTest::newRow("program on the path") << with([](GuardSettings &s) { s.alarmProgram = "sh"; })
                                         << QString();
    QTest::newRow("program by full path")
        << with([](GuardSettings &s) { s.alarmProgram = "/bin/sh"; }) << QString();
    QTest::newRow("program missing")
        << with([](GuardSettings &s) { s.alarmProgram = "/nonexistent/alarm"; })
        << "The alarm program \"/nonexistent/alarm\" cannot be found or is not executable.";
    // Captures this for plainFile; the expected text is built from the same path because the
    // temporary directory differs from run to run.
    QTest::newRow("program not executable")
        << with([this](GuardSettings &s) { s.alarmProgram = plainFile; })
        << QStringLiteral("The alarm program \"%1\" cannot be found or is not executable.").arg(plainFile);
    // A folder usually has its execute bit set, so that bit alone is not enough to accept a
    // program.
    QTest::newRow("program a folder") << with([](GuardSettings &s) { s.alarmProgram = "/bin"; })
                                      << "The alarm program \"/bin\" cannot be found or is not executable.";
    // A relative path would depend on the directory the program was started in, so it gets a
    // message of its own instead of being looked up.
    QTest::newRow("program by relative path")
        << with([](GuardSettings &s) { s.alarmProgram = "bin/sh"; })
        << "The alarm program \"bin/sh\" must be a full path or a program name.";
    // The whole text is taken as the name of one program and not split at blanks; arguments belong
    // in alarmArguments.
    QTest::newRow("program with a shell line")
        << with([](GuardSettings &s) { s.alarmProgram = "logger -t levmark"; })
        << "The alarm program \"logger -t levmark\" cannot be found or is not executable.";
    // The blank is reported as such, not as a program that cannot be found, since it is hard to
    // see in a message.
    QTest::newRow("program with blanks around")
        << with([](GuardSettings &s) { s.alarmProgram = " sh"; })
        << "The alarm program must not begin or end with a blank.";
}

void TestGuardSettings::problems()
{
    QFETCH(GuardSettings, settings);
    QFETCH(QString, problem);
    // An empty expected text means that the settings are accepted; otherwise the whole message
    // must match.
    QCOMPARE(guardSettingsProblem(settings), problem);
}

LEVMARK_TEST_MAIN(TestGuardSettings)
#include "tst_guardsettings.moc"
