// levmark-sim: plays the mixing console so Levmark can be run without one.

#include "framesink.h"
#include "levelsource.h"
#include "rawarguments.h"
#include "simoptions.h"
#include "simulator.h"
#include "version.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace levmarksim;

namespace {

// Carries a signal into the event loop: onSignal writes to end 1, the notifier watches end 0.
int signalPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, which write() is and Qt's are not. The pipe
// does not block, so a full one cannot hang the handler; a byte lost then does no harm, since
// others are already waiting to be read.
void onSignal(int)
{
    const char byte = 1;
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    (void)written;
}

// SIGINT and SIGTERM end the event loop from inside it, so the sinks close as usual.
bool catchStopSignals(QCoreApplication *app)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] { app->exit(0); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are restarted where the system allows it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

int fail(const QString &message, int exitCode)
{
    QTextStream(stderr) << "levmark-sim: " << message << Qt::endl;
    return exitCode;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("levmark-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LEVMARK_VERSION));

    SimOptions options;
    QString text;
    switch (parseOptions(RawArguments::decode(argc, argv), &options, &text)) {
    case ParseOutcome::Help:
    case ParseOutcome::Version:
        QTextStream(stdout) << text;
        return 0;
    case ParseOutcome::Error:
        return fail(RawArguments::printable(text) + QStringLiteral("\nTry 'levmark-sim --help' for the options."), 2);
    case ParseOutcome::Run:
        break;
    }

    std::unique_ptr<LevelSource> source;
    switch (options.source) {
    case SimOptions::Source::Pattern:
        source = std::make_unique<PatternSource>(options.rate);
        break;
    case SimOptions::Source::Constant:
        source = std::make_unique<ConstantSource>(options.levels);
        break;
    case SimOptions::Source::Wav: {
        auto wav = std::make_unique<WavSource>(options.rate, options.fullScaleDb, options.loop);
        if (!wav->open(options.wavFile))
            return fail(wav->errorString(), 1);
        source = std::move(wav);
        break;
    }
    }

    // Declared after app and source and before simulator, so on return the simulator goes first,
    // then the sink and source it points to, and app last.
    std::unique_ptr<FrameSink> sink;
    switch (options.output) {
    case SimOptions::Output::Serial: {
        auto serial = std::make_unique<SerialSink>();
        if (!serial->open(options.serialPort))
            return fail(serial->errorString(), 1);
        sink = std::move(serial);
        break;
    }
    case SimOptions::Output::Pty: {
        auto pty = std::make_unique<PtySink>();
        if (!pty->open())
            return fail(pty->errorString(), 1);
        // Qt::endl flushes, so a program reading stdout through a pipe gets the path before the
        // first frame.
        QTextStream(stdout) << "levmark-sim: pseudo-terminal " << pty->slavePath() << Qt::endl;
        sink = std::move(pty);
        break;
    }
    case SimOptions::Output::Udp: {
        auto udp = std::make_unique<UdpSink>();
        // An unusable target counts as a bad command line, hence status 2 where the other outputs
        // give 1.
        if (!udp->open(options.udpTarget))
            return fail(udp->errorString(), 2);
        sink = std::move(udp);
        break;
    }
    }

    // A signal that lands between this call and exec() is not lost: its byte stays in the pipe
    // until the loop starts.
    if (!catchStopSignals(&app))
        return fail(QStringLiteral("cannot catch SIGINT and SIGTERM"), 1);

    Simulator simulator(source.get(), sink.get(), options.rate, options.count);
    // exit() has no effect before the loop runs. start() therefore only arms a timer, and the
    // first tick, which may already finish, comes from inside exec().
    QObject::connect(&simulator, &Simulator::finished, &app, &QCoreApplication::exit);
    simulator.start();
    return app.exec();
}
