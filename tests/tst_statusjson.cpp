#include "jsonwriter.h"
#include "statusjsonreference.h"
#include "statussnapshot.h"
#include "testsupport.h"

#include <QRandomGenerator>

#include <cmath>
#include <ctime>
#include <functional>
#include <limits>

// The service's own JSON writer against Qt's: the same values give the same bytes, and
// the status document is the one Qt's classes built, whatever the snapshot holds.
Q_DECLARE_METATYPE(std::function<void(StatusState &)>)

namespace {

QByteArray qtBytes(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
}

// value written alone in an array, as qtBytes does.
template<typename Write>
QByteArray writerBytes(Write write)
{
    QByteArray out;
    JsonWriter json(out);
    json.beginArray();
    write(json);
    json.endArray();
    return out;
}

QByteArray writerNumber(double value)
{
    return writerBytes([value](JsonWriter &json) { json.number(value); });
}

QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (const char16_t unit : list)
        text += QChar(unit);
    return text;
}

// A display in use: every field filled, lamps lit, alarms on.
StatusState busyState()
{
    StatusState state;
    state.version = QStringLiteral("1.4.0");
    state.time = QDateTime(QDate(2026, 12, 17), QTime(10, 8, 42));
    state.timeText = QStringLiteral("10:08:42");
    state.dateText = QStringLiteral("Thu 17 Dec 2026");
    state.health.state = LinkHealth::Live;
    state.health.source = QStringLiteral("UDP port 47011 from 10.0.0.5");
    state.captions = {QStringLiteral("Prog"), QStringLiteral("Sub"), QStringLiteral("CRM")};
    state.levels = {-12.345, -12.3449, -0.0005, 0.0, 3.5, -99.999};
    for (int i = 0; i < StatusState::PairCount; ++i) {
        GuardSnapshot::Pair &pair = state.guard.pairs[size_t(i)];
        pair.silenceWatch = true;
        pair.overloadCount = 3 + i;
        pair.lastOverload = state.time.addSecs(-60 * i);
    }
    state.guard.pairs[0].silenceAlarm = true;
    state.guard.pairs[0].noLevels = true;
    state.guard.pairs[0].silentForMs = 12999;
    state.guard.pairs[2].overloadLatched = true;
    state.clockSynchronised = true;
    state.framesAccepted = 1234567;
    state.framesDropped = 8;
    state.lastFrameMs = 1000;
    return state;
}

} // namespace

class TestStatusJson : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void valueAsQtWritesIt_data();
    void valueAsQtWritesIt();
    void everyLevelAsQtWritesIt();
    void anyNumberAsQtWritesIt();
    void statusAsQtBuiltIt_data();
    void statusAsQtBuiltIt();
    void momentTextFollowsTheMoment();
};

void TestStatusJson::initTestCase()
{
    // A zone an hour off UTC, so an offset shows in every local time.
    qputenv("TZ", "Europe/Berlin");
    tzset();
}

void TestStatusJson::valueAsQtWritesIt_data()
{
    QTest::addColumn<QJsonValue>("value");

    QTest::newRow("empty string") << QJsonValue(QString());
    QTest::newRow("plain caption") << QJsonValue(QStringLiteral("Prog 1"));
    QTest::newRow("quotes and backslashes") << QJsonValue(QStringLiteral("\"On\\Air\" \\\\ \"\""));
    QTest::newRow("named escapes") << QJsonValue(QStringLiteral("a\bb\fc\nd\re\tf"));
    QString controls;
    for (char16_t unit = 0; unit < 0x20; ++unit)
        controls += QChar(unit);
    QTest::newRow("every control character") << QJsonValue(controls);
    QTest::newRow("slash and delete") << QJsonValue(QStringLiteral("a/b") + QChar(0x7f));
    QTest::newRow("two-byte UTF-8") << QJsonValue(QStringLiteral("Größe café ÿ"));
    QTest::newRow("three-byte UTF-8") << QJsonValue(QStringLiteral("€ 東京 ‐ \uFFFD \uFFFF"));
    QTest::newRow("surrogate pair") << QJsonValue(QStringLiteral("🎙 on air 😀"));
    QTest::newRow("lone high surrogate") << QJsonValue(units({u'a', 0xd83c, u'b'}));
    QTest::newRow("lone low surrogate") << QJsonValue(units({u'a', 0xdf99, u'b'}));
    QTest::newRow("high surrogate at the end") << QJsonValue(units({u'a', 0xdbff}));
    QTest::newRow("pair the wrong way round") << QJsonValue(units({0xdc00, 0xd800}));
    QTest::newRow("two high surrogates, then a low") << QJsonValue(units({0xd800, 0xd801, 0xdc01}));

    QTest::newRow("zero") << QJsonValue(0.0);
    QTest::newRow("negative zero") << QJsonValue(-0.0);
    QTest::newRow("integral") << QJsonValue(-120.0);
    QTest::newRow("int") << QJsonValue(4);
    QTest::newRow("thousandths") << QJsonValue(-12.345);
    QTest::newRow("one thousandth") << QJsonValue(0.001);
    QTest::newRow("a ten-thousandth") << QJsonValue(0.0001);
    QTest::newRow("small") << QJsonValue(1e-5);
    QTest::newRow("third") << QJsonValue(1.0 / 3.0);
    QTest::newRow("sum that is not a tenth") << QJsonValue(0.1 + 0.2);
    QTest::newRow("a billion and a half") << QJsonValue(1e9 + 0.5);
    QTest::newRow("eighths, large") << QJsonValue(12345678.125);
    QTest::newRow("frames of years") << QJsonValue(double(Q_UINT64_C(4000000000)));
    QTest::newRow("2^53") << QJsonValue(9007199254740992.0);
    QTest::newRow("2^53 + 2") << QJsonValue(9007199254740994.0);
    QTest::newRow("qint64 past 2^53") << QJsonValue(qint64(9007199254740993));
    QTest::newRow("largest quint64") << QJsonValue(double(std::numeric_limits<quint64>::max()));
    QTest::newRow("1e21") << QJsonValue(1e21);
    QTest::newRow("1e300") << QJsonValue(-1e300);
    QTest::newRow("smallest denormal") << QJsonValue(std::numeric_limits<double>::denorm_min());
    QTest::newRow("not a number") << QJsonValue(std::nan(""));
    QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity());
    QTest::newRow("minus infinity") << QJsonValue(-std::numeric_limits<double>::infinity());

    QTest::newRow("true") << QJsonValue(true);
    QTest::newRow("false") << QJsonValue(false);
    QTest::newRow("null") << QJsonValue();
}

void TestStatusJson::valueAsQtWritesIt()
{
    QFETCH(QJsonValue, value);
    const QByteArray written = writerBytes([&value](JsonWriter &json) {
        if (value.isString())
            json.string(value.toString());
        else if (value.isDouble())
            json.number(value.toDouble());
        else if (value.isBool())
            json.boolean(value.toBool());
        else
            json.null();
    });
    QCOMPARE(written, qtBytes(value));
}

// Levels and seconds are thousandths: every one from -200 to +200, as the document rounds them.
void TestStatusJson::everyLevelAsQtWritesIt()
{
    for (int thousandths = -200000; thousandths <= 200000; ++thousandths) {
        const double value = thousandths / 1000.0;
        const QByteArray written = writerNumber(value);
        if (written != qtBytes(value))
            QFAIL(qPrintable(QStringLiteral("%1: %2 against Qt's %3")
                                 .arg(thousandths)
                                 .arg(QString::fromLatin1(written), QString::fromLatin1(qtBytes(value)))));
    }
}

// Anything else goes the long way, and still comes out as Qt writes it.
void TestStatusJson::anyNumberAsQtWritesIt()
{
    QRandomGenerator random(20261217);
    for (int i = 0; i < 20000; ++i) {
        const int exponent = random.bounded(-30, 30);
        const double mantissa = random.generateDouble() * 2.0 - 1.0;
        double value = mantissa * std::pow(10.0, exponent);
        if (i % 3 == 1)
            value = std::round(value);
        else if (i % 3 == 2)
            value = std::round(value * 1000.0) / 1000.0;
        const QByteArray written = writerNumber(value);
        if (written != qtBytes(value))
            QFAIL(qPrintable(QStringLiteral("%1: %2 against Qt's %3")
                                 .arg(value, 0, 'g', 17)
                                 .arg(QString::fromLatin1(written), QString::fromLatin1(qtBytes(value)))));
    }
}

void TestStatusJson::statusAsQtBuiltIt_data()
{
    QTest::addColumn<std::function<void(StatusState &)>>("change");

    using Change = std::function<void(StatusState &)>;
    QTest::newRow("at start, nothing known") << Change([](StatusState &state) { state = StatusState(); });
    QTest::newRow("busy display") << Change([](StatusState &) {});
    QTest::newRow("odd captions") << Change([](StatusState &state) {
        state.captions = {QStringLiteral("Prog \"A\" \\ B"), QStringLiteral("Sub\n\tline\u0001"),
                          QStringLiteral("Régie 東京 🎙") + QChar(0xd800)};
    });
    QTest::newRow("empty texts") << Change([](StatusState &state) {
        state.captions = {QString(), QString(), QString()};
        state.version.clear();
        state.timeText.clear();
        state.dateText.clear();
        state.health.source.clear();
    });
    QTest::newRow("link down with a reason") << Change([](StatusState &state) {
        state.health.state = LinkHealth::Down;
        state.health.reason = QStringLiteral("lost: the device \"hung up\"");
    });
    QTest::newRow("levels not finite") << Change([](StatusState &state) {
        state.levels = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), -0.0, MeterFrame::FloordB, 1e-9};
    });
    QTest::newRow("levels between thousandths") << Change([](StatusState &state) {
        state.levels = {-12.3455, 0.0004999, -0.0015, 20.9999, -45.6785, 1.0 / 3.0};
    });
    QTest::newRow("no frame yet") << Change([](StatusState &state) { state.lastFrameMs.reset(); });
    QTest::newRow("on air, mic live, a programme") << Change([](StatusState &state) {
        state.onAir = true;
        state.micLive = true;
        state.programme = QStringLiteral("Nieuws \"18:00\" 東京 🎙");
    });
    QTest::newRow("frame from the future") << Change([](StatusState &state) { state.lastFrameMs = 99999; });
    QTest::newRow("counts past 2^53") << Change([](StatusState &state) {
        state.framesAccepted = std::numeric_limits<quint64>::max();
        state.framesDropped = (Q_UINT64_C(1) << 53) + 1;
    });
    QTest::newRow("no time, no overloads") << Change([](StatusState &state) {
        state.time = QDateTime();
        for (GuardSnapshot::Pair &pair : state.guard.pairs)
            pair.lastOverload = QDateTime();
    });
    QTest::newRow("summer time") << Change([](StatusState &state) {
        state.time = QDateTime(QDate(2026, 7, 1), QTime(23, 59, 59));
    });
    QTest::newRow("same moment in UTC") << Change([](StatusState &state) { state.time = state.time.toUTC(); });
    QTest::newRow("same moment at another offset")
        << Change([](StatusState &state) { state.time = state.time.toOffsetFromUtc(-5 * 3600 - 1800); });
    QTest::newRow("overload with milliseconds") << Change([](StatusState &state) {
        state.guard.pairs[1].lastOverload = state.time.addMSecs(-1250);
    });
    QTest::newRow("a pair from audio with its loudness") << Change([](StatusState &state) {
        state.sources[1] = AudioSettings::Source::Audio;
        state.audio.state = JackInput::State::Running;
        state.audio.sampleRate = 48000;
        state.audio.xruns = 3;
        state.audio.droppedFrames = 1024;
        state.loudnessPair = 1;
        state.loudnessTargetLufs = -24.0;
        state.loudness = LoudnessReading{-23.456, -22.994, -HUGE_VAL, std::nan(""), -20.1, -21.0, -0.987};
    });
    QTest::newRow("audio input waiting") << Change([](StatusState &state) {
        state.sources[0] = AudioSettings::Source::Audio;
        state.audio.state = JackInput::State::Waiting;
        state.audio.problem = QStringLiteral("no JACK server");
    });
    QTest::newRow("all silent, no levels") << Change([](StatusState &state) {
        for (GuardSnapshot::Pair &pair : state.guard.pairs) {
            pair.silenceAlarm = true;
            pair.noLevels = true;
            pair.silentForMs = 3600000;
        }
    });
}

void TestStatusJson::statusAsQtBuiltIt()
{
    QFETCH(std::function<void(StatusState &)>, change);
    StatusState state = busyState();
    change(state);
    const qint64 now = 3500;

    const QByteArray written = statusJson(state, now);
    QCOMPARE(written, referenceStatusJson(state, now));
    QJsonParseError error;
    QCOMPARE(QJsonDocument::fromJson(written, &error).object(), referenceStatusObject(state, now));
    QCOMPARE(error.error, QJsonParseError::NoError);

    // The service's writer lives on from row to row: what it keeps never leaks into
    // another snapshot.
    static StatusJsonWriter kept;
    QCOMPARE(kept.write(state, now), written);
}

void TestStatusJson::momentTextFollowsTheMoment()
{
    StatusJsonWriter writer;
    StatusState state = busyState();
    const auto sentTime = [&] {
        return QJsonDocument::fromJson(writer.write(state, 0)).object().value("time").toString();
    };
    QCOMPARE(sentTime(), QStringLiteral("2026-12-17T10:08:42+01:00"));
    state.time = state.time.addSecs(1);
    QCOMPARE(sentTime(), QStringLiteral("2026-12-17T10:08:43+01:00"));
    state.time = state.time.toUTC();
    QCOMPARE(sentTime(), QStringLiteral("2026-12-17T09:08:43Z"));
    state.time = state.time.toOffsetFromUtc(3 * 3600);
    QCOMPARE(sentTime(), QStringLiteral("2026-12-17T12:08:43+03:00"));
    state.time = state.time.toOffsetFromUtc(-3600);
    QCOMPARE(sentTime(), QStringLiteral("2026-12-17T08:08:43-01:00"));
    state.time = QDateTime();
    QCOMPARE(sentTime(), QString());
}

LEVMARK_TEST_MAIN(TestStatusJson)
#include "tst_statusjson.moc"
