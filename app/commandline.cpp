#include "commandline.h"

#include "brokersettings.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>

namespace {

constexpr int BadUsage = 2;

QString programName(const QStringList &arguments)
{
    const QString name = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    return name.isEmpty() ? QStringLiteral("levmark") : name;
}

// Qt's help text names the program after the application object's first argument,
// and --help must answer without a display: a core application, which needs none,
// serves when there is no application yet.
QString helpText(const QCommandLineParser &parser, const QString &program)
{
    QString text;
    if (QCoreApplication::instance()) {
        text = parser.helpText();
    } else {
        QByteArray name = program.toLocal8Bit();
        char *argv[] = {name.data(), nullptr};
        int argc = 1;
        QCoreApplication core(argc, argv);
        text = parser.helpText();
    }
    // The usage line names the command as typed on the path, not the file it ran from.
    return QStringLiteral("Usage: %1 [options]\n").arg(program) + text.section(QLatin1Char('\n'), 1);
}

CommandLine failure(const QString &program, const QString &error)
{
    CommandLine result;
    result.outcome = CommandLine::Outcome::Fail;
    result.exitCode = BadUsage;
    result.text = QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, error);
    return result;
}

CommandLine answer(const QString &text)
{
    CommandLine result;
    result.outcome = CommandLine::Outcome::Answer;
    result.text = text;
    return result;
}

} // namespace

QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QStringList withoutToolkitOptions(const QStringList &arguments)
{
    static const QStringList withValue = {
        QStringLiteral("platform"),    QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),      QStringLiteral("qwindowgeometry"),    QStringLiteral("geometry"),
        QStringLiteral("qwindowtitle"), QStringLiteral("title"),             QStringLiteral("qwindowicon"),
        QStringLiteral("icon"),        QStringLiteral("session"),            QStringLiteral("display"),
        QStringLiteral("style"),       QStringLiteral("stylesheet"),         QStringLiteral("name"),
        QStringLiteral("visual"),      QStringLiteral("ncols"),              QStringLiteral("cmap")};
    static const QStringList flags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                      QStringLiteral("nograb"),  QStringLiteral("dograb"),
                                      QStringLiteral("sync"),    QStringLiteral("testability")};
    QStringList kept;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (i == 0 || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("--")) {
            kept.append(argument);
            continue;
        }
        // Qt takes -name and --name alike.
        const QString bare = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const QString name = bare.section(QLatin1Char('='), 0, 0);
        const bool hasInlineValue = bare.contains(QLatin1Char('='));
        if (withValue.contains(name)) {
            if (!hasInlineValue)
                ++i;
            continue;
        }
        if (flags.contains(name) || name == QLatin1String("qmljsdebugger"))
            continue;
        kept.append(argument);
    }
    return kept;
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    const QString program = programName(arguments);

    QCommandLineParser parser;
    // Qt does not wrap the description, so it is wrapped here.
    parser.setApplicationDescription(QCoreApplication::translate(
        "CommandLine",
        "Levmark shows the six peak programme meters of a broadcast mixing console\n"
        "beside a studio clock. The console's serial port or the UDP relay is chosen\n"
        "with the gear at the top right of the window; the settings are kept in\n"
        "~/.config/Havrel Elvont B.V./Levmark.conf."));
    // Qt's help option would also offer --help-all, which only its own processing answers.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QCoreApplication::translate("CommandLine", "Displays help on commandline options."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QCoreApplication::translate("CommandLine", "Displays version information."));
    const QCommandLineOption fullScreen(
        QStringLiteral("fullscreen"),
        QCoreApplication::translate("CommandLine",
                                    "Start full screen, on the screen the window was last on. F11 toggles "
                                    "full screen, Escape leaves it."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QCoreApplication::translate("CommandLine",
                                    "Write all diagnostic lines (the levmark.* logging categories, debug "
                                    "level included) to standard error. QT_LOGGING_RULES still has the "
                                    "last word."));
    const QCommandLineOption screen(
        QStringLiteral("screen"),
        QCoreApplication::translate("CommandLine",
                                    "Open on this screen for this run, full screen too: its number (0 is the "
                                    "first) or its name, for example HDMI-1."),
        QCoreApplication::translate("CommandLine", "screen"));
    const QCommandLineOption http(
        QStringLiteral("http"),
        QCoreApplication::translate("CommandLine",
                                    "Serve the read-only status service (a browser view, /api/status, "
                                    "/metrics) at ADDRESS:PORT for this run, for example 127.0.0.1:8047; "
                                    "a port alone listens on 127.0.0.1."),
        QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QCoreApplication::translate("CommandLine",
                                    "Run without a window or display: the console link and its relay, the "
                                    "on-air guard with its event log and alarm command, and the status "
                                    "service, for a machine beside the console. SIGHUP reads the settings "
                                    "again. Under systemd: levmark.service."));
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QCoreApplication::translate("CommandLine",
                                    "Publish the status, the alarms and the levels to the site's message "
                                    "broker at URL for this run, for example mqtt://broker.example:1883 or "
                                    "mqtts://broker.example (TLS); a user and password go in the file the "
                                    "mqtt_credentials_file setting names, never in the URL."),
        QStringLiteral("URL"));
    parser.addOptions({help, version, fullScreen, screen, verbose, http, headless, mqtt});

    if (!parser.parse(withoutToolkitOptions(arguments)))
        return failure(program, parser.errorText());
    if (parser.isSet(help))
        return answer(helpText(parser, program));
    if (parser.isSet(version))
        return answer(QStringLiteral("%1 %2\n").arg(program, QStringLiteral(LEVMARK_VERSION)));
    if (!parser.positionalArguments().isEmpty())
        return failure(program, QCoreApplication::translate("CommandLine", "unexpected argument '%1'.")
                                    .arg(parser.positionalArguments().first()));

    CommandLine result;
    result.fullScreen = parser.isSet(fullScreen);
    result.screen = parser.value(screen);
    result.verbose = parser.isSet(verbose);
    result.headless = parser.isSet(headless);
    if (parser.isSet(mqtt)) {
        QString why;
        if (!parseBrokerUrl(parser.value(mqtt), &why))
            return failure(program, QCoreApplication::translate("CommandLine", "--mqtt: %1.").arg(why));
        result.mqtt = parser.value(mqtt);
    }
    if (result.headless && (result.fullScreen || parser.isSet(screen)))
        return failure(program, QCoreApplication::translate("CommandLine",
                                                            "--headless shows no window: no --fullscreen or --screen."));
    if (parser.isSet(http)) {
        QString why;
        result.http = parseListenAddress(parser.value(http), &why);
        if (!result.http)
            return failure(program, QCoreApplication::translate("CommandLine", "--http: %1.").arg(why));
    }
    return result;
}

int answerCommandLine(const CommandLine &commandLine)
{
    FILE *stream = commandLine.outcome == CommandLine::Outcome::Fail ? stderr : stdout;
    const QByteArray text = commandLine.text.toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
    return commandLine.exitCode;
}

void prepareProcess(const CommandLine &commandLine)
{
    // Rules from QT_LOGGING_RULES are applied after these, so the environment still wins.
    if (commandLine.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("levmark.*.debug=true"));
    if (commandLine.headless)
        return;
    // Nothing is drawn with OpenGL; loading Mesa's GLX integration costs about 50 MiB.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}
