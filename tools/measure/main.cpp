// levmark-measure: a sound file's DIN peaks and loudness, as Levmark meters them, and on
// request any meter type's peaks or its trace.

#include "filemeasurement.h"
#include "measureoptions.h"
#include "rawarguments.h"
#include "version.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <QThread>

#include <cstdio>

using namespace levmarkmeasure;

namespace {

// A report cut off by a full disk or a closed pipe must not pass for a whole one.
bool written(QTextStream &out)
{
    out.flush();
    return out.status() == QTextStream::Ok && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("levmark-measure"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LEVMARK_VERSION));

    MeasureOptions options;
    QString text;
    QTextStream out(stdout);
    QTextStream err(stderr);
    const auto notWritten = [&err] {
        err << "levmark-measure: cannot write the report to standard output" << Qt::endl;
        return 1;
    };
    switch (parseOptions(RawArguments::decode(argc, argv), &options, &text)) {
    case ParseOutcome::Help:
    case ParseOutcome::Version:
        out << text;
        return written(out) ? 0 : notWritten();
    case ParseOutcome::Error:
        err << "levmark-measure: " << RawArguments::printable(text)
            << "\nTry 'levmark-measure --help' for the options." << Qt::endl;
        return 2;
    case ParseOutcome::Run:
        break;
    }

    int status = 0;
    MeterRequest request;
    request.dinMaximumdBFS = options.alignmentdBFS;
    request.meter = options.meter;
    request.meterZerodBFS = options.meterZerodBFS();
    if (options.trace) {
        // One file, streamed as it is measured: a long file costs no more memory than a
        // short one.
        const QString &path = options.files.first();
        bool headerWritten = false;
        request.trace = [&](double seconds, const std::vector<double> &readingsdB) {
            if (!headerWritten) {
                out << traceHeader(int(readingsdB.size()));
                headerWritten = true;
            }
            out << traceLine(seconds, readingsdB);
            return out.status() == QTextStream::Ok && !std::ferror(stdout);
        };
        FileMeasurement measurement;
        QString error;
        if (!measureFile(path, request, &measurement, &error)) {
            if (headerWritten && !written(out))
                return notWritten();
            err << "levmark-measure: " << RawArguments::printable(path) << ": " << error << Qt::endl;
            return 1;
        }
        if (!measurement.incomplete.isEmpty()) {
            err << "levmark-measure: " << RawArguments::printable(path) << ": " << measurement.incomplete << Qt::endl;
            status = 1;
        }
        if (!headerWritten)
            out << traceHeader(measurement.channels);
        return written(out) ? status : notWritten();
    }

    // Files are measured side by side, one on each core, and reported in their order.
    QJsonArray measured;
    bool lost = false;
    measureFiles(options.files, request, QThread::idealThreadCount(), [&](const FileOutcome &outcome) {
        const QString shown = RawArguments::printable(outcome.path);
        if (!outcome.measured) {
            err << "levmark-measure: " << shown << ": " << outcome.error << Qt::endl;
            status = 1;
            return true;
        }
        if (!outcome.measurement.incomplete.isEmpty()) {
            err << "levmark-measure: " << shown << ": " << outcome.measurement.incomplete << Qt::endl;
            status = 1;
        }
        if (options.json) {
            measured.append(jsonReport(outcome.measurement));
            return true;
        }
        out << textReport(outcome.measurement);
        lost = !written(out);
        return !lost;
    });
    if (lost)
        return notWritten();
    if (options.json) {
        out << QJsonDocument(measured).toJson(QJsonDocument::Indented);
        if (!written(out))
            return notWritten();
    }
    return status;
}
