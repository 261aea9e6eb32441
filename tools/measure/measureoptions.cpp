/*
 * Turns the command line into a MeasureOptions, or into a text to print and an outcome that says
 * what kind of text it is. parseOptions gathers the values in a local copy and hands it over only
 * when every check has passed, so after help, version or an error the caller's options are
 * unchanged. meterZerodBFS later derives from those options the level that reads 0 on the chosen
 * meter.
 */
#include "measureoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace levmarkmeasure {

double MeasureOptions::meterZerodBFS() const
{
    // Without a meter no readings are taken on its scale, so this value goes unused.
    if (!meter)
        return 0.0;
    // The DIN meter and the other types have different defaults, so an alignment that was not
    // given must not be passed on as if it had been. With --alignment -12 both arguments below are
    // -12; without it the first is the DIN default and the second kDefaultMeterAlignmentdBFS.
    const double alignment = alignmentGiven ? alignmentdBFS : kDefaultMeterAlignmentdBFS;
    // The leading :: reaches the free function; the bare name would find this member, which takes
    // no arguments.
    return ::meterZerodBFS(*meter, alignmentdBFS, alignment);
}

ParseOutcome parseOptions(const QStringList &arguments, MeasureOptions *options, QString *text)
{
    // The parser takes the first argument for the program's name and skips it, so `arguments` must
    // start with one.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures sound files as Levmark meters them: for each file, the highest reading of\n"
        "a DIN peak programme meter (IEC 60268-10 Type I) on each channel, in dB on the\n"
        "meter's scale, and the loudness after EBU R 128: integrated loudness, loudness\n"
        "range, maximum momentary and short-term loudness, and the maximum true peak over\n"
        "all channels. Reads anything libsndfile reads (WAV, FLAC, AIFF, Ogg and more).\n"
        "Channels up to five are left, right, centre, left and right surround; six or more\n"
        "are 5.1 (L R C LFE Ls Rs, the LFE left out of the loudness). Samples that are not\n"
        "numbers, infinite or beyond +60 dBFS count as silence.\n"
        "\n"
        "With --meter, each channel is also read on a meter of that type (din, nordic, bbc,\n"
        "ebu, vu, samplepeak, truepeak): its highest reading in dB on its own scale, 0 dB at\n"
        "its alignment mark (for the DIN meter its permitted maximum level; sample and true\n"
        "peak in dBFS and dBTP), and for two channels the phase correlation (-1 to +1, 300 ms\n"
        "averaging), its mean and lowest from the file's first second on. With --trace, that\n"
        "meter's reading on every channel, once a millisecond, is printed as CSV instead.\n"
        "\n"
        "Several files are measured side by side, one on each core, and reported in the\n"
        "order given. A file shorter than 0.4 s has no loudness, only its peaks. File names are\n"
        "taken as the bytes given; in the report, bytes that are not UTF-8 and control\n"
        "characters show as \\xNN.\n"
        "\n"
        "Exit status: 0 when every file was measured, 1 when a file could not be read or\n"
        "was read only in part (it is named on stderr, with how much was measured; the\n"
        "others are still measured) or the report could not be written, 2 on a bad\n"
        "command line."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    // Limits and defaults come from the constants that the check below uses, so the help follows
    // when they change. The default is also given to the parser as text, so value() yields a
    // number when the option is absent.
    const QCommandLineOption alignment(QStringLiteral("alignment"),
        QStringLiteral("The level in dBFS that reads 0 dB on the DIN meter, %1 to %2 (default %3: "
                       "full scale reads +9 dB). With --meter of another type it is also that meter's "
                       "alignment level, the level its alignment mark reads; not given, that is %4 "
                       "(EBU R 68) and the DIN meter's stays %3. The sample and true peak meters read "
                       "dBFS and dBTP whatever it is.")
            .arg(MeasureOptions::kLowestAlignmentdBFS).arg(MeasureOptions::kHighestAlignmentdBFS)
            .arg(MeasureOptions::kDefaultAlignmentdBFS).arg(MeasureOptions::kDefaultMeterAlignmentdBFS),
        QStringLiteral("dBFS"), QString::number(MeasureOptions::kDefaultAlignmentdBFS));
    const QCommandLineOption json(QStringLiteral("json"),
        QStringLiteral("Print a JSON array with one object per file measured instead of text. "
                       "A level of nothing (silence) is null."));
    // Has no default, so a missing --meter can be told from a chosen one. The type names are
    // spelled out here, in the description above and in the error below, and all three must match
    // what meterTypeFromName accepts.
    const QCommandLineOption meter(QStringLiteral("meter"),
        QStringLiteral("Also read each channel on a meter of this type: din, nordic, bbc, ebu, vu, "
                       "samplepeak or truepeak."),
        QStringLiteral("TYPE"));
    const QCommandLineOption trace(QStringLiteral("trace"),
        QStringLiteral("Instead of the report, print the meter's reading of each channel once a "
                       "millisecond as CSV: seconds, then one column per channel in the meter's dB "
                       "(-inf for nothing). One file; the DIN meter unless --meter is given."));
    parser.addOptions({alignment, json, meter, trace});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Sound files to measure."),
                                 QStringLiteral("FILE..."));

    // parse() returns on an error, where process() would print a message and exit by itself; this
    // leaves output and exit status to the caller.
    if (!parser.parse(arguments)) {
        *text = parser.errorText();
        return ParseOutcome::Error;
    }
    // Comes before the check for files, so --help needs none. An unknown option beside it is still
    // an error, as parsing has failed by then.
    if (parser.isSet(helpOption)) {
        *text = parser.helpText();
        return ParseOutcome::Help;
    }
    if (parser.isSet(versionOption)) {
        *text = QStringLiteral("levmark-measure %1\n").arg(QCoreApplication::applicationVersion());
        return ParseOutcome::Version;
    }

    MeasureOptions result;
    result.files = parser.positionalArguments();
    if (result.files.isEmpty()) {
        *text = QStringLiteral("name at least one file to measure");
        return ParseOutcome::Error;
    }
    bool ok = false;
    result.alignmentdBFS = parser.value(alignment).toDouble(&ok);
    // Written as "not inside the range" because comparisons with NaN are false: a NaN fails this
    // test but would slip through one for "below or above".
    if (!ok || !(result.alignmentdBFS >= MeasureOptions::kLowestAlignmentdBFS
                 && result.alignmentdBFS <= MeasureOptions::kHighestAlignmentdBFS)) {
        *text = QStringLiteral("--alignment wants a level from %1 to %2 dBFS, not \"%3\"")
                    .arg(MeasureOptions::kLowestAlignmentdBFS).arg(MeasureOptions::kHighestAlignmentdBFS)
                    .arg(parser.value(alignment));
        return ParseOutcome::Error;
    }
    // Kept apart from the value, since typing the default is not the same as leaving it out: for a
    // meter other than DIN the two give different alignments.
    result.alignmentGiven = parser.isSet(alignment);
    result.json = parser.isSet(json);
    if (parser.isSet(meter)) {
        const QString name = parser.value(meter);
        result.meter = meterTypeFromName(name.toStdString());
        // A name that is not known leaves the optional empty, and the message repeats it as typed.
        if (!result.meter) {
            *text = QStringLiteral("--meter wants din, nordic, bbc, ebu, vu, samplepeak or truepeak, not \"%1\"").arg(name);
            return ParseOutcome::Error;
        }
    }
    result.trace = parser.isSet(trace);
    if (result.trace) {
        if (result.json) {
            *text = QStringLiteral("--trace prints CSV; it cannot be given with --json");
            return ParseOutcome::Error;
        }
        // The list is known not to be empty, so past this check a trace has exactly one file.
        if (result.files.size() > 1) {
            *text = QStringLiteral("--trace reads one file, not %1").arg(result.files.size());
            return ParseOutcome::Error;
        }
        // The trace is fed by the requested meter, so without one there would be no lines. This
        // stands after --meter has been read and fills in only when none was given.
        if (!result.meter)
            result.meter = MeterType::Din;
    }
    *options = result;
    return ParseOutcome::Run;
}

} // namespace levmarkmeasure
