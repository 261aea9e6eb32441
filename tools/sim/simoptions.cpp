/*
 * Turns the command line into settings that main() can act on, or into text to print. The parser
 * first splits the arguments; help and version are answered next, then the output, the rate, the
 * count and the level source are checked in that order, and the first problem found ends the parse
 * with its message. parseLevels() handles the one option that takes a list and reports through the
 * same string. No device, file or socket is opened here.
 */
#include "simoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>

namespace levmarksim {

// Writes *levels only on success. "-6" sets all six meters to -6 dB; "1,2,3" is refused for its
// count, and "1,2,,4,5,6" for its empty third part.
bool parseLevels(const QString &text, Levels *levels, QString *error)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 1 && parts.size() != kMeterCount) {
        *error = QStringLiteral("--levels wants one level or six separated by commas, not %1 in \"%2\"")
                     .arg(parts.size()).arg(text);
        return false;
    }
    Levels parsed;
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const double dB = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(dB)) {
            *error = QStringLiteral("--levels: \"%1\" is not a level in dB").arg(parts[i]);
            return false;
        }
        // encodeLevel() would clamp such a value silently. The upper limit matches the largest
        // count: (15.535 + 50) * 1000 = 65535.
        if (dB < kFloorDb || dB > kCeilingDb) {
            *error = QStringLiteral("--levels: %1 dB is outside the range of a frame, %2 to +%3 dB")
                         .arg(parts[i].trimmed()).arg(kFloorDb).arg(kCeilingDb);
            return false;
        }
        parsed[i] = dB;
    }
    if (parts.size() == 1)
        parsed.fill(parsed[0]);
    *levels = parsed;
    return true;
}

// *text is written on every outcome except Run, *options only on Run.
ParseOutcome parseOptions(const QStringList &arguments, SimOptions *options, QString *text)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the mixing console for Levmark: sends meter frames (16 bytes: AA AA, six\n"
        "big-endian levels of (dB + 50) * 1000 for ProgLeft, ProgRight, SubLeft, SubRight,\n"
        "CrmLeft, CrmRight, then 55 55) at a steady rate. The display does the fall-back\n"
        "of the meters; the simulator sends the levels as they are. A level whose bytes\n"
        "would form CR LF, which the display's serial input drops, goes out 0.001 dB higher.\n"
        "\n"
        "Choose one output (--serial, --pty or --udp) and at most one level source\n"
        "(--pattern, the default; --levels; or --wav).\n"
        "\n"
        "Exit status: 0 when done (--count reached, end of the file, or SIGINT/SIGTERM),\n"
        "1 when the output or the file fails, 2 on a bad command line."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();

    // The 720 in the help text follows from 8N1 taking 10 bits a byte: 115200 / 10 = 11520 bytes a
    // second, divided by 16 bytes a frame.
    const QCommandLineOption serial(QStringLiteral("serial"),
        QStringLiteral("Write to the serial device <device> at 115200 baud, 8N1, no flow control "
                       "(it carries at most 720 frames a second; more are dropped)."),
        QStringLiteral("device"));
    const QCommandLineOption pty(QStringLiteral("pty"),
        QStringLiteral("Create a pseudo-terminal and print its path on stdout as the line "
                       "\"levmark-sim: pseudo-terminal <path>\". Give Levmark that path as "
                       "its serial port. Frames are sent only while a reader has it open "
                       "(and only those count for --count)."));
    const QCommandLineOption udp(QStringLiteral("udp"),
        QStringLiteral("Send each frame as one UDP datagram to <host:port> (a name or an "
                       "address; [addr]:port for IPv6)."),
        QStringLiteral("host:port"));
    // The default makes value() return "50" when the option is absent, so the check below needs no
    // separate case.
    const QCommandLineOption rate(QStringLiteral("rate"),
        QStringLiteral("Frames per second, %1 to %2 (default %3).")
            .arg(SimOptions::kMinRate).arg(SimOptions::kMaxRate).arg(SimOptions::kDefaultRate),
        QStringLiteral("n"), QString::number(SimOptions::kDefaultRate));
    const QCommandLineOption count(QStringLiteral("count"),
        QStringLiteral("Stop after <n> frames have been sent (default: run until stopped)."),
        QStringLiteral("n"));
    const QCommandLineOption pattern(QStringLiteral("pattern"),
        QStringLiteral("Level source: a 12-second test pattern of steps, ramps and bursts "
                       "over the whole scale, the Prog, Sub and CRM pairs a third of the "
                       "cycle apart and each right meter half a second behind its left "
                       "(the default)."));
    // The limits in this text are kFloorDb and kCeilingDb written out; they must change along with
    // them.
    const QCommandLineOption levels(QStringLiteral("levels"),
        QStringLiteral("Level source: constant levels in dB, six separated by commas in "
                       "meter order, or one for all six; each from -50 to +15.535."),
        QStringLiteral("list"));
    const QCommandLineOption wav(QStringLiteral("wav"),
        QStringLiteral("Level source: a sound file (WAV or anything libsndfile reads). Each "
                       "frame carries, per meter, the peak of its channel over the frame "
                       "interval with the integration of a DIN peak meter (10 ms burst: "
                       "-1 dB). Mono drives all six meters, stereo the three pairs (left, "
                       "right), six channels one meter each. Ends at the end of the file."),
        QStringLiteral("file"));
    // arg() replaces every %3, so the default of 9 reads both as "+9" and as "-9 dBFS". The limits
    // of 40 are repeated in the check further down and must change with it.
    const QCommandLineOption fullScale(QStringLiteral("fullscale-db"),
        QStringLiteral("With --wav: the meter level at which digital full scale (0 dBFS) "
                       "reads, %1 to +%2 (default +%3: the meter's 0 dB is then -%3 dBFS, "
                       "the usual full modulation with -18 dBFS alignment).")
            .arg(-40).arg(40).arg(SimOptions::kDefaultFullScaleDb),
        QStringLiteral("dB"), QString::number(SimOptions::kDefaultFullScaleDb));
    const QCommandLineOption loop(QStringLiteral("loop"),
        QStringLiteral("With --wav: start the file again at its end instead of stopping."));
    parser.addOptions({serial, pty, udp, rate, count, pattern, levels, wav, fullScale, loop});

    // parse() only reports; process() would print and exit by itself, bypassing the caller's exit
    // codes.
    if (!parser.parse(arguments)) {
        *text = parser.errorText();
        return ParseOutcome::Error;
    }
    // Ahead of the output check, so --help and --version work without an output.
    if (parser.isSet(helpOption)) {
        *text = parser.helpText();
        return ParseOutcome::Help;
    }
    // main() must have set the application version by now.
    if (parser.isSet(versionOption)) {
        *text = QStringLiteral("levmark-sim %1\n").arg(QCoreApplication::applicationVersion());
        return ParseOutcome::Version;
    }
    // Catches, for example, a file name given without --wav.
    if (!parser.positionalArguments().isEmpty()) {
        *text = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return ParseOutcome::Error;
    }

    SimOptions result;
    // Each isSet() counts as 0 or 1, so --pty together with --udp gives 2.
    const int outputs = int(parser.isSet(serial)) + int(parser.isSet(pty)) + int(parser.isSet(udp));
    if (outputs != 1) {
        *text = outputs == 0 ? QStringLiteral("choose an output: --serial, --pty or --udp")
                             : QStringLiteral("choose only one output of --serial, --pty and --udp");
        return ParseOutcome::Error;
    }
    if (parser.isSet(serial)) {
        result.output = SimOptions::Output::Serial;
        result.serialPort = parser.value(serial);
        if (result.serialPort.isEmpty()) {
            *text = QStringLiteral("--serial wants a device");
            return ParseOutcome::Error;
        }
    } else if (parser.isSet(udp)) {
        // The target's form is not checked here; UdpSink::open() takes the text as it is and
        // main() reports its failure.
        result.output = SimOptions::Output::Udp;
        result.udpTarget = parser.value(udp);
    } else {
        // Exactly one output is set, so this can only be --pty.
        result.output = SimOptions::Output::Pty;
    }

    bool ok = false;
    result.rate = parser.value(rate).toInt(&ok);
    // The lower limit also keeps zero out of the divisions by the rate in WavSource::next() and
    // Simulator::scheduleNext(). At the upper limit a frame lasts 1 ms, the finest step the
    // simulator's timer arithmetic has.
    if (!ok || result.rate < SimOptions::kMinRate || result.rate > SimOptions::kMaxRate) {
        *text = QStringLiteral("--rate wants a whole number of frames per second from %1 to %2, not \"%3\"")
                    .arg(SimOptions::kMinRate).arg(SimOptions::kMaxRate).arg(parser.value(rate));
        return ParseOutcome::Error;
    }
    if (parser.isSet(count)) {
        result.count = parser.value(count).toLongLong(&ok);
        // 0 is refused because in SimOptions it means no limit, which is what leaving the option
        // out gives.
        if (!ok || result.count < 1) {
            *text = QStringLiteral("--count wants a whole number of frames from 1 up, not \"%1\"")
                        .arg(parser.value(count));
            return ParseOutcome::Error;
        }
    }

    // None set is fine: result.source starts as Pattern.
    const int sources = int(parser.isSet(pattern)) + int(parser.isSet(levels)) + int(parser.isSet(wav));
    if (sources > 1) {
        *text = QStringLiteral("choose only one level source of --pattern, --levels and --wav");
        return ParseOutcome::Error;
    }
    if (parser.isSet(levels)) {
        result.source = SimOptions::Source::Constant;
        if (!parseLevels(parser.value(levels), &result.levels, text))
            return ParseOutcome::Error;
    } else if (parser.isSet(wav)) {
        result.source = SimOptions::Source::Wav;
        result.wavFile = parser.value(wav);
    }
    // isSet() looks at what was typed, so the default of --fullscale-db does not trigger this.
    if (result.source != SimOptions::Source::Wav && (parser.isSet(fullScale) || parser.isSet(loop))) {
        *text = QStringLiteral("--fullscale-db and --loop go with --wav only");
        return ParseOutcome::Error;
    }
    result.fullScaleDb = parser.value(fullScale).toDouble(&ok);
    if (!ok || !(result.fullScaleDb >= -40.0 && result.fullScaleDb <= 40.0)) {
        *text = QStringLiteral("--fullscale-db wants a level from -40 to +40 dB, not \"%1\"")
                    .arg(parser.value(fullScale));
        return ParseOutcome::Error;
    }
    result.loop = parser.isSet(loop);

    *options = result;
    return ParseOutcome::Run;
}

} // namespace levmarksim
