#include "player.h"
#include "rawarguments.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

// levmark-play FILE: the file into JACK, channel by channel, until it ends.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("levmark-play"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LEVMARK_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a sound file into a running JACK server, one output port per channel of the file, so that "
        "Levmark's audio meters and loudness readout can be shown without a sound card."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption connectTo(QStringLiteral("connect"),
                                       QStringLiteral("Connects the outputs, in turn, to these ports "
                                                      "(comma-separated; the file's channels are used round "
                                                      "again when there are more ports), for example "
                                                      "levmark:prog_left,levmark:prog_right."),
                                       QStringLiteral("PORTS"));
    const QCommandLineOption client(QStringLiteral("client"), QStringLiteral("The JACK client's name (levmark-play)."),
                                    QStringLiteral("NAME"), QStringLiteral("levmark-play"));
    const QCommandLineOption loop(QStringLiteral("loop"), QStringLiteral("Plays the file again and again."));
    parser.addOptions({connectTo, client, loop});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A sound file libsndfile reads, at the server's rate: "
                                                                         "levmark-play does not resample."));
    if (!parser.parse(RawArguments::decode(argc, argv))) {
        std::fprintf(stderr, "levmark-play: %s\n", qPrintable(RawArguments::printable(parser.errorText())));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "levmark-play: one sound file is wanted; see --help\n");
        return 2;
    }
    const QStringList ports = parser.value(connectTo).split(QLatin1Char(','), Qt::SkipEmptyParts);
    FilePlayer player;
    QObject::connect(&player, &FilePlayer::finished, &app, &QCoreApplication::quit);
    const QString problem = player.start(parser.positionalArguments().constFirst(), parser.value(client), ports,
                                         parser.isSet(loop));
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "levmark-play: %s\n", qPrintable(problem));
        return 1;
    }
    const int status = app.exec();
    if (player.underruns() > 0)
        std::fprintf(stderr, "levmark-play: the file was read too late %llu times\n",
                     static_cast<unsigned long long>(player.underruns()));
    return status;
}
