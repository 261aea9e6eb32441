#include "oscinput.h"
#include "programrun.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <atomic>
#include <chrono>
#include <lo/lo_lowlevel.h>
#include <thread>

namespace {

// OSC bytes as liblo makes them: path, and arguments by type tag ('i' int, 's' text, 'f' float).
QByteArray osc(const char *path, const char *types = "", const QVariantList &values = {})
{
    lo_message message = lo_message_new();
    for (int i = 0; types[i]; ++i) {
        const QVariant &value = values.at(i);
        switch (types[i]) {
        case 'i': lo_message_add_int32(message, value.toInt()); break;
        case 'f': lo_message_add_float(message, value.toFloat()); break;
        case 's': lo_message_add_string(message, value.toString().toUtf8().constData()); break;
        }
    }
    size_t size = 0;
    void *bytes = lo_message_serialise(message, path, nullptr, &size);
    const QByteArray datagram(static_cast<const char *>(bytes), int(size));
    free(bytes);
    lo_message_free(message);
    return datagram;
}

bool sendTo(quint16 port, const QByteArray &datagram)
{
    QUdpSocket socket;
    return socket.writeDatagram(datagram, QHostAddress::LocalHost, port) == datagram.size();
}

ControlCommand commandAt(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<ControlCommand>();
}

} // namespace

class TestOscInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandFromOscsend_data();
    void commandFromOscsend();
    void senderNotAllowedIsDropped();
    void malformedAndOversizedDropped();
    void everyCutIsRefused();
    void everyCardSeesIPv4SendersAsIPv4();
    void floodLeavesTheLatestStateAndTheLoopFree();
    void portTakenGivesAReason();

private:
    QString oscsend;
};

void TestOscInput::initTestCase()
{
    qRegisterMetaType<ControlCommand>();
    oscsend = QStandardPaths::findExecutable(QStringLiteral("oscsend"));
    if (oscsend.isEmpty())
        QSKIP("oscsend (Debian's liblo-tools) is not installed");
}

void TestOscInput::commandFromOscsend_data()
{
    QTest::addColumn<QStringList>("message");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("title");

    const int onAir = int(ControlCommand::Kind::OnAir), mic = int(ControlCommand::Kind::MicLive);
    const int programme = int(ControlCommand::Kind::Programme);
    QTest::newRow("on air") << QStringList{"/levmark/onair", "i", "1"} << onAir << true << QString();
    QTest::newRow("off air") << QStringList{"/levmark/onair", "i", "0"} << onAir << false << QString();
    QTest::newRow("any other number is on") << QStringList{"/levmark/onair", "i", "-3"} << onAir << true << QString();
    QTest::newRow("mic live") << QStringList{"/levmark/mic", "i", "1"} << mic << true << QString();
    QTest::newRow("mic closed") << QStringList{"/levmark/mic", "i", "0"} << mic << false << QString();
    QTest::newRow("programme") << QStringList{"/levmark/programme", "s", "Evening news"} << programme << false
                               << "Evening news";
    QTest::newRow("programme, control characters removed")
        << QStringList{"/levmark/programme", "s", "News\tat\nsix\x1b[31m"} << programme << false << "Newsatsix[31m";
    QTest::newRow("programme, cut to 200") << QStringList{"/levmark/programme", "s", QString(300, 'x')} << programme
                                           << false << QString(200, 'x');
    QTest::newRow("loudness reset") << QStringList{"/levmark/loudness/reset"}
                                    << int(ControlCommand::Kind::LoudnessReset) << false << QString();
    QTest::newRow("overload reset") << QStringList{"/levmark/overload/reset"}
                                    << int(ControlCommand::Kind::OverloadReset) << false << QString();
}

void TestOscInput::commandFromOscsend()
{
    QFETCH(QStringList, message);
    QFETCH(int, kind);
    QFETCH(bool, on);
    QFETCH(QString, title);

    OscInput input(QStringLiteral("127.0.0.1"), 0, {});
    QVERIFY2(input.listening(), qPrintable(input.problem()));
    QSignalSpy commands(&input, &OscInput::commanded);
    const ProgramRun sent = runProgram(oscsend, QStringList{"127.0.0.1", QString::number(input.port())} + message);
    QVERIFY2(sent.exitCode == 0, qPrintable(sent.err));

    QTRY_COMPARE_WITH_TIMEOUT(commands.size(), 1, 10000);
    const ControlCommand command = commandAt(commands, 0);
    QCOMPARE(int(command.kind), kind);
    QCOMPARE(command.on, on);
    QCOMPARE(command.title, title);
    QCOMPARE(command.source, QStringLiteral("OSC 127.0.0.1"));
    QCOMPARE(input.counts().accepted, quint64(1));
    QCOMPARE(input.counts().malformed, quint64(0));
}

void TestOscInput::senderNotAllowedIsDropped()
{
    // Loopback is outside this list: what the test sends comes from a stranger.
    OscInput input(QStringLiteral("127.0.0.1"), 0, {QStringLiteral("192.0.2.0/24")});
    QVERIFY(input.listening());
    QSignalSpy commands(&input, &OscInput::commanded);
    for (int i = 0; i < 2; ++i) {
        const ProgramRun sent = runProgram(
            oscsend, {"127.0.0.1", QString::number(input.port()), "/levmark/onair", "i", "1"});
        QCOMPARE(sent.exitCode, 0);
    }
    QVERIFY(sendTo(input.port(), "not OSC at all"));
    QTRY_COMPARE_WITH_TIMEOUT(input.counts().refused, quint64(3), 10000);
    QCOMPARE(input.counts().accepted, quint64(0));
    QCOMPARE(input.counts().malformed, quint64(0));
    QCoreApplication::processEvents();
    QVERIFY(commands.isEmpty());
}

void TestOscInput::malformedAndOversizedDropped()
{
    OscInput input(QStringLiteral("127.0.0.1"), 0, {});
    QVERIFY(input.listening());
    QSignalSpy commands(&input, &OscInput::commanded);

    const QByteArray onAir = osc("/levmark/onair", "i", {1});
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message inBundle = lo_message_new();
    lo_message_add_int32(inBundle, 1);
    lo_bundle_add_message(bundle, "/levmark/onair", inBundle);
    size_t bundleSize = 0;
    void *bundleBytes = lo_bundle_serialise(bundle, nullptr, &bundleSize);
    const QByteArray bundled(static_cast<const char *>(bundleBytes), int(bundleSize));
    free(bundleBytes);
    lo_bundle_free_recursive(bundle);

    const QList<QByteArray> bad{
        QByteArray(),
        QByteArray("garbage"),
        QByteArray(64, '\xff'),
        onAir.left(onAir.size() - 2),                   // cut short
        onAir.left(16),                                 // the type tags without the argument
        osc("/levmark/unknown", "i", {1}),              // unknown path
        osc("/levmark", "i", {1}),
        osc("/levmark/onair", "s", {"1"}),              // wrong type tags
        osc("/levmark/onair", "f", {1.0}),
        osc("/levmark/onair", "ii", {1, 1}),
        osc("/levmark/onair"),
        osc("/levmark/mic", "s", {"on"}),
        osc("/levmark/programme", "i", {5}),
        osc("/levmark/loudness/reset", "i", {1}),
        osc("/levmark/overload/reset", "s", {"now"}),
        bundled,                                        // bundles are not read
        osc("/levmark/programme", "s", {QString(OscInput::MaxDatagram, 'y')}), // oversized
        QByteArray(60000, 'z'),
    };
    for (const QByteArray &datagram : bad)
        QVERIFY(sendTo(input.port(), datagram));
    QTRY_COMPARE_WITH_TIMEOUT(input.counts().malformed, quint64(bad.size()), 10000);

    // The input goes on reading.
    QVERIFY(sendTo(input.port(), onAir));
    QTRY_COMPARE_WITH_TIMEOUT(commands.size(), 1, 10000);
    QCOMPARE(commandAt(commands, 0).kind, ControlCommand::Kind::OnAir);
    QCOMPARE(input.counts().accepted, quint64(1));
    QCOMPARE(input.counts().malformed, quint64(bad.size()));
}

void TestOscInput::everyCardSeesIPv4SendersAsIPv4()
{
    // "::" takes IPv4 senders as ::ffff:a.b.c.d; the list and the log see them as IPv4.
    OscInput input(QStringLiteral("::"), 0, {QStringLiteral("127.0.0.1"), QStringLiteral("::1")});
    if (!input.listening())
        QSKIP(qPrintable(QStringLiteral("no IPv6 here: ") + input.problem()));
    QSignalSpy commands(&input, &OscInput::commanded);
    QUdpSocket socket;
    const QByteArray datagram = osc("/levmark/mic", "i", {1});
    QCOMPARE(socket.writeDatagram(datagram, QHostAddress::LocalHost, input.port()), datagram.size());
    QTRY_COMPARE_WITH_TIMEOUT(commands.size(), 1, 10000);
    QCOMPARE(commandAt(commands, 0).source, QStringLiteral("OSC 127.0.0.1"));
    QUdpSocket socket6;
    if (socket6.writeDatagram(datagram, QHostAddress::LocalHostIPv6, input.port()) == datagram.size()) {
        QTRY_COMPARE_WITH_TIMEOUT(commands.size(), 2, 10000);
        QCOMPARE(commandAt(commands, 1).source, QStringLiteral("OSC ::1"));
    }
    // Another loopback address is outside this list, mapped or not.
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    QCOMPARE(other.writeDatagram(datagram, QHostAddress::LocalHost, input.port()), datagram.size());
    QTRY_COMPARE_WITH_TIMEOUT(input.counts().refused, quint64(1), 10000);
}

void TestOscInput::everyCutIsRefused()
{
    // Read directly, under the address sanitizer: no cut message reads past its end.
    for (const QByteArray &whole : {osc("/levmark/programme", "s", {"Evening news"}), osc("/levmark/onair", "i", {1}),
                                    osc("/levmark/loudness/reset")}) {
        QVERIFY(oscCommand(whole.constData(), size_t(whole.size()), QString()));
        for (int size = 0; size < whole.size(); ++size) {
            const QByteArray cut = whole.left(size);
            QVERIFY2(!oscCommand(cut.constData(), size_t(cut.size()), QString()), qPrintable(QString::number(size)));
        }
    }
}

void TestOscInput::floodLeavesTheLatestStateAndTheLoopFree()
{
    OscInput input(QStringLiteral("127.0.0.1"), 0, {});
    QVERIFY(input.listening());
    std::optional<bool> onAir, mic;
    QString title;
    int delivered = 0;
    connect(&input, &OscInput::commanded, this, [&](const ControlCommand &command) {
        ++delivered;
        if (command.kind == ControlCommand::Kind::OnAir)
            onAir = command.on;
        else if (command.kind == ControlCommand::Kind::MicLive)
            mic = command.on;
        else if (command.kind == ControlCommand::Kind::Programme)
            title = command.title;
    });
    int ticks = 0;
    QTimer display;
    connect(&display, &QTimer::timeout, this, [&] { ++ticks; });
    display.start(20);

    // Ten thousand messages a second for ten seconds, in steps of a millisecond.
    constexpr int PerSecond = 10000, Seconds = 10, PerStep = PerSecond / 1000;
    const QByteArray onAirOn = osc("/levmark/onair", "i", {1}), onAirOff = osc("/levmark/onair", "i", {0});
    const QByteArray micOn = osc("/levmark/mic", "i", {1}), micOff = osc("/levmark/mic", "i", {0});
    QVector<QByteArray> titles;
    for (int i = 0; i < 100; ++i)
        titles.append(osc("/levmark/programme", "s", {QStringLiteral("Programme %1").arg(i)}));
    const QByteArray finalTitle = osc("/levmark/programme", "s", {QStringLiteral("The last word")});
    const quint16 port = input.port();
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::atomic<int> failed{0};
    const int ticksBefore = ticks;
    std::thread sender([&] {
        QUdpSocket socket;
        auto step = std::chrono::steady_clock::now();
        int n = 0;
        for (int s = 0; s < PerSecond * Seconds / PerStep; ++s) {
            for (int k = 0; k < PerStep; ++k, ++n) {
                const QByteArray &datagram = n % 3 == 0 ? (n % 2 ? onAirOn : onAirOff)
                    : n % 3 == 1                       ? (n % 2 ? micOn : micOff)
                                                       : titles[(n / 3) % titles.size()];
                if (socket.writeDatagram(datagram, QHostAddress::LocalHost, port) != datagram.size())
                    ++failed;
                ++sent;
            }
            step += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(step);
        }
        // The state it ends in: on air, microphone closed, the last title.
        for (const QByteArray *datagram : {&onAirOff, &onAirOn, &micOff, &finalTitle}) {
            socket.writeDatagram(*datagram, QHostAddress::LocalHost, port);
            ++sent;
        }
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
    const int ticksDuringFlood = ticks - ticksBefore;
    sender.join();

    QCOMPARE(failed.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(input.counts().accepted + input.counts().lost, quint64(sent.load()), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(title, QStringLiteral("The last word"), 10000);
    QCOMPARE(onAir, std::optional<bool>(true));
    QCOMPARE(mic, std::optional<bool>(false));
    QCOMPARE(input.counts().refused, quint64(0));
    QCOMPARE(input.counts().malformed, quint64(0));
    // The event loop turned all through the flood.
    QVERIFY2(ticksDuringFlood > 0, qPrintable(QString::number(ticksDuringFlood)));
    qInfo("%d sent, %llu lost before reading, %d deliveries, %d display ticks", sent.load(),
          input.counts().lost, delivered, ticksDuringFlood);
}

void TestOscInput::portTakenGivesAReason()
{
    OscInput first(QStringLiteral("127.0.0.1"), 0, {});
    QVERIFY(first.listening());
    OscInput second(QStringLiteral("127.0.0.1"), first.port(), {});
    QVERIFY(!second.listening());
    QVERIFY2(second.problem().contains(QString::number(first.port())), qPrintable(second.problem()));
    QCOMPARE(second.port(), quint16(0));

    OscInput nowhere(QStringLiteral("studio-desk"), 0, {});
    QVERIFY(!nowhere.listening());
    QVERIFY2(nowhere.problem().contains(QStringLiteral("studio-desk")), qPrintable(nowhere.problem()));

    // The first goes on working.
    QSignalSpy commands(&first, &OscInput::commanded);
    QVERIFY(sendTo(first.port(), osc("/levmark/overload/reset")));
    QTRY_COMPARE_WITH_TIMEOUT(commands.size(), 1, 10000);
}

LEVMARK_TEST_MAIN(TestOscInput)
#include "tst_oscinput.moc"
