// The command line: read before the application object exists, so --help, --version
// and a bad option answer without a display.

#include "commandline.h"
#include "testsupport.h"
#include "version.h"

#include <QLoggingCategory>
#include <QProcess>

// Makes the enum known to Qt's meta-type system. The test tables store column values by meta type,
// so addColumn and QFETCH with this type depend on it.
Q_DECLARE_METATYPE(CommandLine::Outcome)

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot named x_data before x and then calls x once per row, so the two names of
    // a pair must stay in step.
    void parse_data();
    void parse();
    void screenChoice_data();
    void screenChoice();
    void httpOption_data();
    void httpOption();
    void realProgramWithoutDisplay_data();
    void realProgramWithoutDisplay();
    void openGlIntegrationIsOffUnlessChosen();
    void verboseTurnsOnEveryLevmarkCategory();
};

// Each row holds a whole argument list, program name first, and what parse() must find in the
// result. Rows that end in Answer or Fail expect both flags false, even if --fullscreen was among
// the arguments.
void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Outcome>("outcome");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("fullScreen");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("textContains");

    using O = CommandLine::Outcome;
    // A full path, while the expected messages start with plain "levmark": the path must not show
    // up in the texts.
    const QString program = QStringLiteral("/usr/bin/levmark");
    QTest::newRow("nothing") << QStringList{program} << O::Run << 0 << false << false << QString();
    QTest::newRow("--fullscreen") << QStringList{program, "--fullscreen"} << O::Run << 0 << true << false
                                  << QString();
    QTest::newRow("--verbose") << QStringList{program, "--verbose"} << O::Run << 0 << false << true << QString();
    QTest::newRow("both") << QStringList{program, "--verbose", "--fullscreen"} << O::Run << 0 << true << true
                          << QString();
    // "-platform" and "-display" take their value as a separate argument. The parser has to step
    // over "xcb" and ":1" too, or they would count as stray arguments and fail as "ttyUSB0" does
    // below. The --fullscreen between them must still be seen.
    QTest::newRow("Qt's own options are left to Qt")
        << QStringList{program, "-platform", "xcb", "--style=Fusion", "-reverse", "--fullscreen", "-display", ":1"}
        << O::Run << 0 << true << false << QString();
    QTest::newRow("--help") << QStringList{program, "--help"} << O::Answer << 0 << false << false
                            << QStringLiteral("Usage: levmark [options]\n");
    QTest::newRow("-h lists our options") << QStringList{program, "-h"} << O::Answer << 0 << false << false
                                          << QStringLiteral("--fullscreen");
    // The help text is the answer wherever --help stands, and the flag before it leaves no trace:
    // fullScreen is expected false.
    QTest::newRow("--help wins over --fullscreen") << QStringList{program, "--fullscreen", "--help"} << O::Answer
                                                   << 0 << false << false << QStringLiteral("--verbose");
    // The expected text is joined from adjacent literals, so LEVMARK_VERSION has to be a string
    // literal macro.
    QTest::newRow("--version") << QStringList{program, "--version"} << O::Answer << 0 << false << false
                               << QStringLiteral("levmark " LEVMARK_VERSION "\n");
    QTest::newRow("-v") << QStringList{program, "-v"} << O::Answer << 0 << false << false
                        << QStringLiteral("levmark " LEVMARK_VERSION "\n");
    QTest::newRow("bad option") << QStringList{program, "--bogus"} << O::Fail << 2 << false << false
                                << QStringLiteral("levmark: Unknown option 'bogus'.\nTry 'levmark --help'");
    QTest::newRow("bad option beside a good one")
        << QStringList{program, "--fullscreen", "-x"} << O::Fail << 2 << false << false
        << QStringLiteral("Unknown option 'x'");
    // Only the program prefix is expected here, which leaves the wording of the complaint open.
    QTest::newRow("value given to a flag") << QStringList{program, "--fullscreen=yes"} << O::Fail << 2 << false
                                           << false << QStringLiteral("levmark: ");
    // The program takes no positional arguments, so a device name given without an option is
    // refused with exit code 2.
    QTest::newRow("stray argument") << QStringList{program, "ttyUSB0"} << O::Fail << 2 << false << false
                                    << QStringLiteral("levmark: unexpected argument 'ttyUSB0'.");
}

// Parses in-process, without an application object or a child process, and compares each field of
// the result with the row.
void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Outcome, outcome);
    QFETCH(int, exitCode);
    QFETCH(bool, fullScreen);
    QFETCH(bool, verbose);
    QFETCH(QString, textContains);

    const CommandLine result = parseCommandLine(arguments);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.fullScreen, fullScreen);
    QCOMPARE(result.verbose, verbose);
    // An empty textContains is found in any string, so the Run rows say nothing about the text.
    QVERIFY2(result.text.contains(textContains), qPrintable(result.text));
    // The text ends its own line; the tests of the real program expect the final newline on
    // standard error as well.
    if (outcome == CommandLine::Outcome::Fail)
        QVERIFY(result.text.endsWith(QLatin1Char('\n')));
}

// The screen is expected as the text that was typed, index or name alike. Parsing does not look
// for a matching screen, so "HDMI-1" passes on a machine that has none.
void TestCommandLine::screenChoice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Outcome>("outcome");
    QTest::addColumn<QString>("screen");

    using O = CommandLine::Outcome;
    const QString program = QStringLiteral("levmark");
    QTest::newRow("none: the stored placement") << QStringList{program} << O::Run << QString();
    QTest::newRow("an index") << QStringList{program, "--screen", "1"} << O::Run << QStringLiteral("1");
    QTest::newRow("a name, with --fullscreen")
        << QStringList{program, "--fullscreen", "--screen=HDMI-1"} << O::Run << QStringLiteral("HDMI-1");
    // A repeated option is no error: "0" followed by "DP-2" leaves "DP-2".
    QTest::newRow("the last one counts") << QStringList{program, "--screen", "0", "--screen", "DP-2"} << O::Run
                                         << QStringLiteral("DP-2");
    QTest::newRow("no value") << QStringList{program, "--screen"} << O::Fail << QString();
}

void TestCommandLine::screenChoice()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Outcome, outcome);
    QFETCH(QString, screen);

    const CommandLine result = parseCommandLine(arguments);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.screen, screen);
    // The message has to name the option that lacks its value.
    if (outcome == CommandLine::Outcome::Fail)
        QVERIFY2(result.text.contains(QStringLiteral("--screen")), qPrintable(result.text));
}

// A row has either an expected address or an expected error; both empty means that the option was
// not given and the program simply runs.
void TestCommandLine::httpOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("address"); // empty: no service asked for
    QTest::addColumn<QString>("error");   // empty: accepted

    const QString program = QStringLiteral("levmark");
    QTest::newRow("not given") << QStringList{program} << QString() << QString();
    QTest::newRow("address and port") << QStringList{program, "--http", "0.0.0.0:8047"}
                                      << QStringLiteral("0.0.0.0:8047") << QString();
    QTest::newRow("with =") << QStringList{program, "--http=127.0.0.1:9000"} << QStringLiteral("127.0.0.1:9000")
                            << QString();
    QTest::newRow("port alone") << QStringList{program, "--fullscreen", "--http", "8047"}
                                << QStringLiteral("127.0.0.1:8047") << QString();
    QTest::newRow("IPv6") << QStringList{program, "--http", "[::1]:8047"} << QStringLiteral("[::1]:8047")
                          << QString();
    QTest::newRow("no value") << QStringList{program, "--http"} << QString()
                              << QStringLiteral("Missing value after '--http'.");
    // 99999 lies above 65535, the highest port number. The message quotes just the port part of
    // the argument.
    QTest::newRow("bad port") << QStringList{program, "--http", "127.0.0.1:99999"} << QString()
                              << QStringLiteral("levmark: --http: '99999' is no port number from 1 to 65535.");
    QTest::newRow("host name") << QStringList{program, "--http", "studio-pc:8047"} << QString()
                               << QStringLiteral("levmark: --http: 'studio-pc' is no numeric IP address.");
}

// A row with an error text must fail with exit code 2 and returns early; the other rows must run
// and give the address.
void TestCommandLine::httpOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, address);
    QFETCH(QString, error);

    const CommandLine result = parseCommandLine(arguments);
    if (!error.isEmpty()) {
        QCOMPARE(result.outcome, CommandLine::Outcome::Fail);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.text.contains(error), qPrintable(result.text));
        return;
    }
    QCOMPARE(result.outcome, CommandLine::Outcome::Run);
    // Without the option there is no address to dereference, and an empty string stands in to
    // match the empty column. An IPv6 address must come back with its brackets, as in [::1]:8047.
    QCOMPARE(result.http ? result.http->toString() : QString(), address);
}

// These lists go to QProcess, which adds the program name itself, so unlike the rows of parse()
// they start with the first option.
void TestCommandLine::realProgramWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // Each of these opened the window before (or failed for want of a display).
    QTest::newRow("--help (opened the window)") << QStringList{"--help"} << 0
                                                << QStringLiteral("Usage: levmark [options]\n") << QString();
    QTest::newRow("--version (opened the window)") << QStringList{"--version"} << 0
                                                   << QStringLiteral("levmark " LEVMARK_VERSION "\n") << QString();
    QTest::newRow("bad option (opened the window)")
        << QStringList{"--no-such-option"} << 2 << QString()
        << QStringLiteral("levmark: Unknown option 'no-such-option'.\nTry 'levmark --help' for more information.\n");
}

// Starts the built program as a child process with no display to connect to, then checks exit
// code, both output streams and the settings folder.
void TestCommandLine::realProgramWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // An empty settings folder of its own keeps the user's configuration out of the test and lets
    // the last check see whether anything was written.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: an inherited value such as "offscreen" would let a window open
    // without a display and hide the failure this test looks for.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());

    QProcess levmark;
    levmark.setProcessEnvironment(environment);
    levmark.start(QStringLiteral(LEVMARK_EXECUTABLE), arguments);
    // A program that opens its window instead of answering runs into this limit of 60 seconds. One
    // that cannot be started fails here too.
    QVERIFY2(levmark.waitForFinished(60000), "did not exit");
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(levmark.exitStatus(), QProcess::NormalExit);
    const QString stdOut = QString::fromLocal8Bit(levmark.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(levmark.readAllStandardError());
    QCOMPARE(levmark.exitCode(), exitCode);
    // The help goes on after its first line, so output is compared by its start. An empty
    // expectation needs the exact comparison, because every string starts with an empty one.
    if (out.isEmpty())
        QCOMPARE(stdOut, QString());
    else
        QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
    // Compared whole, so an additional warning on standard error fails the row.
    QCOMPARE(stdErr, err);
    // No window: a window writes its settings when it closes.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// prepareProcess() works on the environment of the running process. With the variable unset it
// must write "none"; a value already there must stay.
void TestCommandLine::openGlIntegrationIsOffUnlessChosen()
{
    const QByteArray saved = qgetenv("QT_XCB_GL_INTEGRATION");
    qunsetenv("QT_XCB_GL_INTEGRATION");
    prepareProcess(CommandLine());
    QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray("none"));

    qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    prepareProcess(CommandLine());
    QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray("xcb_egl"));

    // A null value means that the variable was not set. Putting that back with qputenv would leave
    // it set but empty, which is not the same to code that asks whether it exists.
    if (saved.isNull())
        qunsetenv("QT_XCB_GL_INTEGRATION");
    else
        qputenv("QT_XCB_GL_INTEGRATION", saved);
}

// Switches verbose on and checks that debug output opens for the levmark categories and for
// nothing beyond them.
void TestCommandLine::verboseTurnsOnEveryLevmarkCategory()
{
    // Rules from this variable override those set by the program, so the result would depend on
    // the caller's environment.
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QSKIP("QT_LOGGING_RULES is set here and has the last word");
    // Defined as the program does: debug output off unless asked for.
    const QLoggingCategory link("levmark.link", QtInfoMsg);
    // One level deeper than the category above, to show that the rule reaches nested names and not
    // just levmark.link.
    const QLoggingCategory data("levmark.link.data", QtInfoMsg);
    // The counterexample: Qt keeps debug output of its own "qt." categories off by default, and a
    // rule as wide as "*" would turn it on.
    const QLoggingCategory other("qt.network");
    QVERIFY(!data.isDebugEnabled());

    CommandLine verbose;
    verbose.verbose = true;
    prepareProcess(verbose);
    QVERIFY(link.isDebugEnabled());
    QVERIFY(data.isDebugEnabled());
    QVERIFY(!other.isDebugEnabled());
    // Filter rules hold for the whole process; empty rules take the verbose ones away again.
    QLoggingCategory::setFilterRules(QString());
}

LEVMARK_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
