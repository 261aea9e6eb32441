#include "httpclient.h"
#include "jackserver.h"
#include "programmerecord.h"
#include "station.h"
#include "statusservice.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>

// On air, the microphone and the programme as the studio's control system sets them:
// each change in the event log with its sender and through the alarm command, and each
// programme judged against EBU R 128 into programmes.csv, /api/programmes and the status.
class TestProgrammes : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void titleIsCleaned_data();
    void titleIsCleaned();
    void changesAreLoggedWithTheirSender();
    void alarmCommandHearsTheStudio();
    void programmeRowsFromAPlayedTone();
};

Q_DECLARE_METATYPE(std::optional<LoudnessReading>)

namespace {

constexpr int Rate = 48000;

LoudnessReading reading(double integrated, double truePeak)
{
    return {integrated, integrated, integrated, 3.0, integrated, integrated, truePeak};
}

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The event and detail columns of each line after the header: "on-air start|OSC 127.0.0.1".
QStringList events(const QString &path)
{
    QStringList found;
    for (const QString &line : linesOf(path).mid(1)) {
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() >= 4)
            found << fields[1] + QLatin1Char('|') + fields.mid(3).join(QLatin1Char(','));
    }
    return found;
}

} // namespace

void TestProgrammes::verdict_data()
{
    QTest::addColumn<std::optional<LoudnessReading>>("loudness");
    QTest::addColumn<double>("target");
    QTest::addColumn<QString>("expected");

    // EBU R 128: within ±1 LU of the target for a live programme, true peaks at most -1 dBTP.
    QTest::newRow("on target") << std::optional(reading(-23.0, -3.0)) << -23.0 << "pass";
    QTest::newRow("1 LU above, the edge") << std::optional(reading(-22.0, -1.0)) << -23.0 << "pass";
    QTest::newRow("1 LU below, the edge") << std::optional(reading(-24.0, -9.0)) << -23.0 << "pass";
    QTest::newRow("-24.04 reads -24.0") << std::optional(reading(-24.04, -9.0)) << -23.0 << "pass";
    QTest::newRow("too loud") << std::optional(reading(-20.1, -3.0)) << -23.0 << "fail: loudness +2.9 LU";
    QTest::newRow("too quiet") << std::optional(reading(-26.0, -3.0)) << -23.0 << "fail: loudness -3.0 LU";
    QTest::newRow("-24.06 reads -24.1") << std::optional(reading(-24.06, -9.0)) << -23.0 << "fail: loudness -1.1 LU";
    QTest::newRow("true peak over") << std::optional(reading(-23.0, -0.4)) << -23.0 << "fail: true peak -0.4 dBTP";
    QTest::newRow("true peak -0.96 reads -1.0") << std::optional(reading(-23.0, -0.96)) << -23.0 << "pass";
    QTest::newRow("both") << std::optional(reading(-14.0, 0.3)) << -23.0
                          << "fail: loudness +9.0 LU, true peak 0.3 dBTP";
    QTest::newRow("another target") << std::optional(reading(-16.5, -1.5)) << -16.0 << "pass";
    QTest::newRow("silence only") << std::optional(reading(-HUGE_VAL, -HUGE_VAL)) << -23.0 << "fail: no loudness";
    QTest::newRow("not metered from audio") << std::optional<LoudnessReading>() << -23.0 << "not measured";
}

void TestProgrammes::verdict()
{
    QFETCH(std::optional<LoudnessReading>, loudness);
    QFETCH(double, target);
    QFETCH(QString, expected);
    ProgrammeRecord record;
    record.loudness = loudness;
    record.targetLufs = target;
    QCOMPARE(record.verdict(), expected);
    QCOMPARE(record.passed(), expected == QLatin1String("pass"));
}

void TestProgrammes::titleIsCleaned_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "Nieuws 18:00" << "Nieuws 18:00";
    QTest::newRow("line breaks forge no lines") << "News\r\n,fake,row\n" << "News,fake,row";
    QTest::newRow("escapes and bells") << QStringLiteral("\u001b[31mRed\u0007") << "[31mRed";
    QTest::newRow("blanks trimmed") << "  Late Show \t" << "Late Show";
    QTest::newRow("unicode separators") << QStringLiteral("A\u2028B\u2029C") << "ABC";
    QTest::newRow("cut at 200") << QString(250, QLatin1Char('x')) << QString(200, QLatin1Char('x'));
    QTest::newRow("no half surrogate at the cut")
        << QString(199, QLatin1Char('x')) + QStringLiteral("\U0001F399\U0001F399") << QString(199, QLatin1Char('x'));
    QTest::newRow("empty clears") << "\n\t" << "";
}

void TestProgrammes::titleIsCleaned()
{
    QFETCH(QString, sent);
    QFETCH(QString, shown);
    QCOMPARE(ControlCommand::programme(sent, QStringLiteral("test")).title, shown);
}

void TestProgrammes::changesAreLoggedWithTheirSender()
{
    QTemporaryDir folder;
    const QString eventLog = folder.filePath(QStringLiteral("events.csv"));
    Station station(MonotonicClock::system(), eventLog);
    StatusService service;
    service.follow(&station);
    ListenAddress loopback = *parseListenAddress(QStringLiteral("127.0.0.1:1"));
    loopback.port = 0;
    QVERIFY(service.start(loopback));
    const quint16 port = service.boundAddress().port;

    station.command(ControlCommand::programme(QStringLiteral("=Evening\nNews"), QStringLiteral("HTTP 127.0.0.1")));
    station.command(ControlCommand::onAir(true, QStringLiteral("OSC 127.0.0.1")));
    // A repeat is no change: tally and automation say the same thing again and again.
    station.command(ControlCommand::onAir(true, QStringLiteral("OSC 127.0.0.1")));
    station.command(ControlCommand::micLive(true, QStringLiteral("menu")));
    QVERIFY(station.snapshot()->onAir);
    QVERIFY(station.snapshot()->micLive);
    QCOMPARE(station.snapshot()->programme, QStringLiteral("=EveningNews"));

    QTRY_VERIFY(service.board().latest()->state.onAir);
    const QJsonObject status = QJsonDocument::fromJson(httpGet(port, "/api/status").body).object();
    QCOMPARE(status.value(QStringLiteral("onAir")), QJsonValue(true));
    QCOMPARE(status.value(QStringLiteral("micLive")), QJsonValue(true));
    QCOMPARE(status.value(QStringLiteral("programme")), QJsonValue(QStringLiteral("=EveningNews")));
    const QByteArray metrics = httpGet(port, "/metrics").body;
    QVERIFY(metrics.contains("\nlevmark_on_air 1\n"));
    QVERIFY(metrics.contains("\nlevmark_mic_live 1\n"));

    station.command(ControlCommand::micLive(false, QStringLiteral("TSL 127.0.0.2")));
    station.command(ControlCommand::onAir(false, QStringLiteral("MQTT")));
    QCOMPARE(events(eventLog), QStringList({QStringLiteral("programme set|HTTP 127.0.0.1: =EveningNews"),
                                            QStringLiteral("on-air start|OSC 127.0.0.1"),
                                            QStringLiteral("mic-live start|menu"),
                                            QStringLiteral("mic-live end|TSL 127.0.0.2"),
                                            QStringLiteral("on-air end|MQTT")}));

    // No audio measured, and the row says so; the title cannot start a formula.
    const QStringList rows = linesOf(folder.filePath(QStringLiteral("programmes.csv")));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], QString::fromLatin1(ProgrammeRecord::csvHeader()));
    QVERIFY2(rows[1].contains(QStringLiteral(",'=EveningNews,Prog,,,,,,-23.0,not measured")), qPrintable(rows[1]));

    QTRY_VERIFY(!service.board().latest()->state.onAir);
    const QJsonArray listed
        = QJsonDocument::fromJson(httpGet(port, "/api/programmes").body).object().value(QStringLiteral("programmes")).toArray();
    QCOMPARE(listed.size(), 1);
    const QJsonObject first = listed.first().toObject();
    QCOMPARE(first.value(QStringLiteral("title")), QJsonValue(QStringLiteral("=EveningNews")));
    QCOMPARE(first.value(QStringLiteral("verdict")), QJsonValue(QStringLiteral("not measured")));
    QCOMPARE(first.value(QStringLiteral("pass")), QJsonValue(false));
    QCOMPARE(first.value(QStringLiteral("integrated")), QJsonValue());
    service.stop();
}

void TestProgrammes::alarmCommandHearsTheStudio()
{
    QTemporaryDir folder;
    const QString out = folder.filePath(QStringLiteral("heard"));
    const QString script = folder.filePath(QStringLiteral("record.sh"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nout=\"$1\"; shift\necho \"$1 $2 $3\" >> \"$out\"\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    Station station(MonotonicClock::system(), folder.filePath(QStringLiteral("events.csv")));
    GuardSettings guard;
    guard.alarmProgram = script;
    guard.alarmArguments = QStringList{out};
    station.setGuardSettings(guard);
    station.command(ControlCommand::onAir(true, QStringLiteral("menu")));
    QTRY_COMPARE(linesOf(out), QStringList({QStringLiteral("on-air studio start")}));
    station.command(ControlCommand::micLive(true, QStringLiteral("menu")));
    station.command(ControlCommand::micLive(false, QStringLiteral("menu")));
    station.command(ControlCommand::programme(QStringLiteral("News"), QStringLiteral("menu")));
    station.command(ControlCommand::onAir(false, QStringLiteral("menu")));
    // One at a time, in order; a title is no alarm.
    QTRY_COMPARE(linesOf(out), QStringList({QStringLiteral("on-air studio start"), QStringLiteral("mic-live studio start"),
                                            QStringLiteral("mic-live studio end"), QStringLiteral("on-air studio end")}));
}

void TestProgrammes::programmeRowsFromAPlayedTone()
{
    if (JackServer::program().isEmpty())
        QSKIP("jackd is not installed (Debian's jackd2); no programme can be played");
    JackServer server(QStringLiteral("levmark-programmes-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY2(server.start(Rate), "the JACK server with the dummy driver did not start");

    QTemporaryDir folder;
    Station station(MonotonicClock::system(), folder.filePath(QStringLiteral("events.csv")));
    AudioSettings audio;
    audio.sources[0] = AudioSettings::Source::Audio;
    audio.connections[0] = QStringLiteral("player:out_1");
    audio.connections[1] = QStringLiteral("player:out_2");
    station.setAudioSettings(audio);

    const auto loudness = [&station]() { return station.snapshot()->loudness; };
    // EBU Tech 3341, case 1: a stereo sine of 1 kHz at -23.0 dBFS reads -23.0 LUFS; its
    // true peak is its peak. 997 Hz keeps every sample phase apart and reads the same.
    struct Played
    {
        double peakdBFS;
        QString title;
        QString verdict;
    };
    const Played played[] = {
        {-23.0, QStringLiteral("Nieuws 18:00"), QStringLiteral(",-23.0,pass")},
        {-18.0, QStringLiteral("Too loud"), QStringLiteral(",-23.0,fail: loudness +5.0 LU")},
        {-0.5, QStringLiteral("Loud and over"), QStringLiteral(",-23.0,\"fail: loudness +22.5 LU, true peak -0.5 dBTP\"")},
    };
    for (const Played &tone : played) {
        SignalPlayer player;
        const std::vector<float> sine = loopedSine(997.0, tone.peakdBFS, Rate, 997);
        QVERIFY(player.start("player", {sine, sine, {}, {}, {}, {}}));
        // Before on air the tone plays long enough for the momentary loudness to hold it alone.
        QTRY_VERIFY_WITH_TIMEOUT(loudness() && std::abs(loudness()->momentary - tone.peakdBFS) < 0.1, 20000);
        station.command(ControlCommand::programme(tone.title, QStringLiteral("test")));
        station.command(ControlCommand::onAir(true, QStringLiteral("test")));
        // On air begins the programme's own measurement: a short-term window of the tone alone.
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(loudness()->maxShortTerm - tone.peakdBFS) < 0.1, 20000);
        QVERIFY(std::abs(loudness()->integrated - tone.peakdBFS) < 0.05);
        QVERIFY(std::abs(loudness()->maxTruePeak - tone.peakdBFS) < 0.1);
        station.command(ControlCommand::onAir(false, QStringLiteral("test")));
        player.stop();

        const QString row = linesOf(folder.filePath(QStringLiteral("programmes.csv"))).last();
        QVERIFY2(row.contains(QLatin1Char(',') + tone.title + QStringLiteral(",Prog,")
                              + QString::number(tone.peakdBFS, 'f', 1) + QLatin1Char(',')),
                 qPrintable(row));
        QVERIFY2(row.endsWith(tone.verdict), qPrintable(row));
    }
    const auto today = station.snapshot()->programmes;
    QCOMPARE(int(today->size()), 3);
    QVERIFY(today->at(0).passed());
    QVERIFY(!today->at(1).passed());
    station.stop();
}

LEVMARK_TEST_MAIN(TestProgrammes)
#include "tst_programmes.moc"
