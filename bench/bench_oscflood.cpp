#include "benchsupport.h"
#include "oscinput.h"

#include <QProcess>
#include <QUdpSocket>
#include <chrono>
#include <cstring>
#include <lo/lo_lowlevel.h>
#include <sys/resource.h>
#include <thread>

// What a flood of OSC messages costs the receiving program: its CPU time (every thread,
// user and system) for 10,000 messages arriving at a set rate from another process,
// for an admitted sender, one not allowed, and an unknown path. The sender is this same
// program started with --send, so its own work is not counted. Under callgrind
// (valgrind --tool=callgrind --instr-atstart=no) only the reception is instrumented.
// LEVMARK_OSC_RATE sets the rate (default 10,000 a second).

namespace {

constexpr int Messages = 10000;

QByteArray osc(const char *path, const char *types = "", int number = 0, const QByteArray &text = {})
{
    lo_message message = lo_message_new();
    if (std::strchr(types, 'i'))
        lo_message_add_int32(message, number);
    if (std::strchr(types, 's'))
        lo_message_add_string(message, text.constData());
    size_t size = 0;
    void *bytes = lo_message_serialise(message, path, nullptr, &size);
    const QByteArray datagram(static_cast<const char *>(bytes), int(size));
    free(bytes);
    lo_message_free(message);
    return datagram;
}

// --send PORT COUNT RATE KIND: waits for a line on stdin, then sends.
int send(quint16 port, int count, int rate, const QByteArray &kind)
{
    QVector<QByteArray> datagrams;
    if (kind == "unknown") {
        datagrams.append(osc("/levmark/nothing", "i", 1));
    } else {
        datagrams = {osc("/levmark/onair", "i", 1), osc("/levmark/mic", "i", 0),
                     osc("/levmark/programme", "s", 0, "Evening news"), osc("/levmark/onair", "i", 0)};
    }
    char line[8];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    QUdpSocket socket;
    auto step = std::chrono::steady_clock::now();
    const auto every = std::chrono::nanoseconds(1000000000LL * 10 / rate);
    for (int n = 0; n < count; ++n) {
        const QByteArray &datagram = datagrams[n % datagrams.size()];
        socket.writeDatagram(datagram, QHostAddress::LocalHost, port);
        // Ten at a time, paced to the rate.
        if (n % 10 == 9) {
            step += every;
            std::this_thread::sleep_until(step);
        }
    }
    return 0;
}

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

} // namespace

class BenchOscFlood : public QObject
{
    Q_OBJECT

private slots:
    void flood_data();
    void flood();
    void readOneMessage();
};

void BenchOscFlood::flood_data()
{
    QTest::addColumn<QStringList>("allow");
    QTest::addColumn<QString>("kind");
    QTest::newRow("admitted sender") << QStringList() << "commands";
    QTest::newRow("sender not allowed") << QStringList{"192.0.2.0/24"} << "commands";
    QTest::newRow("unknown path") << QStringList() << "unknown";
}

void BenchOscFlood::flood()
{
    QFETCH(QStringList, allow);
    QFETCH(QString, kind);
    const int rate = qEnvironmentVariableIsSet("LEVMARK_OSC_RATE") ? qEnvironmentVariableIntValue("LEVMARK_OSC_RATE")
                                                                   : 10000;

    OscInput input(QStringLiteral("127.0.0.1"), 0, allow);
    QVERIFY2(input.listening(), qPrintable(input.problem()));
    int deliveries = 0;
    connect(&input, &OscInput::commanded, this, [&] { ++deliveries; });
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedChannels);
    sender.start(QCoreApplication::applicationFilePath(),
                 {"--send", QString::number(input.port()), QString::number(Messages), QString::number(rate), kind});
    QVERIFY(sender.waitForStarted());

    const auto total = [&] {
        const OscInput::Counts c = input.counts();
        return c.accepted + c.refused + c.malformed + c.lost;
    };
    QEventLoop loop;
    QTimer check;
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (total() >= quint64(Messages))
            loop.quit();
    });
    const double before = cpuMs();
    QElapsedTimer wall;
    wall.start();
    LEVMARK_BENCH_RESUME_CALLGRIND();
    sender.write("go\n");
    check.start(10);
    loop.exec();
    LEVMARK_BENCH_PAUSE_CALLGRIND();
    const double used = cpuMs() - before;
    const qint64 took = wall.elapsed();
    if (sender.state() != QProcess::NotRunning)
        sender.waitForFinished();
    QCOMPARE(sender.exitCode(), 0);
    const OscInput::Counts c = input.counts();
    qInfo("%s: %.1f ms CPU for %d messages in %lld ms (%.1f %% of one core); accepted %llu, refused %llu, "
          "malformed %llu, lost %llu; %d commands delivered",
          QTest::currentDataTag(), used, Messages, took, 100.0 * used / double(took), c.accepted, c.refused,
          c.malformed, c.lost, deliveries);
    QTest::setBenchmarkResult(used, QTest::WalltimeMilliseconds);
}

void BenchOscFlood::readOneMessage()
{
    // The reading of one datagram by liblo into a command, alone.
    const QByteArray datagram = osc("/levmark/programme", "s", 0, "Evening news");
    const QString source = QStringLiteral("OSC 127.0.0.1");
    QBENCHMARK {
        const auto command = oscCommand(datagram.constData(), size_t(datagram.size()), source);
        QVERIFY(command);
    }
}

int main(int argc, char **argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--send") == 0)
        return send(quint16(std::atoi(argv[2])), std::atoi(argv[3]), std::max(1, std::atoi(argv[4])), argv[5]);
    QTemporaryDir configHome;
    if (!configHome.isValid())
        return 1;
    useThrowawayHome(configHome);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchOscFlood bench;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&bench, argc, argv);
}

#include "bench_oscflood.moc"
