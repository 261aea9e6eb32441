#pragma once

#include "simframe.h"

#include <QString>
#include <QStringList>

namespace levmarksim {

struct SimOptions
{
    enum class Output { Serial, Pty, Udp };
    enum class Source { Pattern, Constant, Wav };

    static constexpr int kDefaultRate = 50;
    static constexpr int kMinRate = 1;
    static constexpr int kMaxRate = 1000;
    // 0 dBFS reads +9 on the meter: the meter's 0 dB is full modulation, which digital
    // studios line up at -9 dBFS (alignment level -18 dBFS plus 9 dB of headroom).
    static constexpr double kDefaultFullScaleDb = 9.0;

    Output output = Output::Pty;
    QString serialPort;
    QString udpTarget;
    int rate = kDefaultRate;
    long long count = 0; // 0: run until stopped
    Source source = Source::Pattern;
    Levels levels {};
    QString wavFile;
    double fullScaleDb = kDefaultFullScaleDb;
    bool loop = false;
};

enum class ParseOutcome { Run, Help, Version, Error };

// Reads the command line (arguments[0] is the program). On Help and Version, `text` is
// what to print on stdout; on Error, it is a one-line message for stderr.
ParseOutcome parseOptions(const QStringList &arguments, SimOptions *options, QString *text);

// "a,b,c,d,e,f" (six levels in meter order) or "a" (all six), in dB within the range a
// frame carries. False with a message on anything else.
bool parseLevels(const QString &text, Levels *levels, QString *error);

} // namespace levmarksim
