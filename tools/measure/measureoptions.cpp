#include "measureoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace levmarkmeasure {

ParseOutcome parseOptions(const QStringList &arguments, MeasureOptions *options, QString *text)
{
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
        "A file shorter than 0.4 s has no loudness, only its peaks. File names are\n"
        "taken as the bytes given; in the report, bytes that are not UTF-8 and control\n"
        "characters show as \\xNN.\n"
        "\n"
        "Exit status: 0 when every file was measured, 1 when a file could not be read or\n"
        "was read only in part (it is named on stderr, with how much was measured; the\n"
        "others are still measured) or the report could not be written, 2 on a bad\n"
        "command line."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption alignment(QStringLiteral("alignment"),
        QStringLiteral("The level in dBFS that reads 0 dB on the DIN meter, %1 to %2 (default %3: "
                       "full scale reads +9 dB).")
            .arg(MeasureOptions::kLowestAlignmentdBFS).arg(MeasureOptions::kHighestAlignmentdBFS)
            .arg(MeasureOptions::kDefaultAlignmentdBFS),
        QStringLiteral("dBFS"), QString::number(MeasureOptions::kDefaultAlignmentdBFS));
    const QCommandLineOption json(QStringLiteral("json"),
        QStringLiteral("Print a JSON array with one object per file measured instead of text. "
                       "A level of nothing (silence) is null."));
    parser.addOptions({alignment, json});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Sound files to measure."),
                                 QStringLiteral("FILE..."));

    if (!parser.parse(arguments)) {
        *text = parser.errorText();
        return ParseOutcome::Error;
    }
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
    if (!ok || !(result.alignmentdBFS >= MeasureOptions::kLowestAlignmentdBFS
                 && result.alignmentdBFS <= MeasureOptions::kHighestAlignmentdBFS)) {
        *text = QStringLiteral("--alignment wants a level from %1 to %2 dBFS, not \"%3\"")
                    .arg(MeasureOptions::kLowestAlignmentdBFS).arg(MeasureOptions::kHighestAlignmentdBFS)
                    .arg(parser.value(alignment));
        return ParseOutcome::Error;
    }
    result.json = parser.isSet(json);
    *options = result;
    return ParseOutcome::Run;
}

} // namespace levmarkmeasure
