#include "testsupport.h"

#include "filemeasurement.h"
#include "programrun.h"
#include "rawarguments.h"

#include <sndfile.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// levmark-measure as a user runs it: on WAV files written here, as text and as JSON, with
// its exit status for files it measures, files it cannot read and bad command lines.

namespace {

constexpr int Rate = 48000;

// A float WAV: channel c a 1 kHz sine of peak levels[c] dBFS (NaN: silence), `seconds` long;
// every `damageEvery`-th sample (0: none) is NaN.
bool writeWav(const QString &path, const std::vector<double> &levels, double seconds, int damageEvery = 0)
{
    SF_INFO info = {};
    info.samplerate = Rate;
    info.channels = int(levels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const size_t frames = size_t(seconds * Rate);
    std::vector<float> data(frames * levels.size());
    for (size_t i = 0; i < data.size(); ++i) {
        const double level = levels[i % levels.size()];
        const size_t frame = i / levels.size();
        data[i] = std::isnan(level) ? 0.0f : float(std::pow(10.0, level / 20.0) * std::sin(2.0 * M_PI * 1000.0 * double(frame) / Rate));
        if (damageEvery > 0 && i % size_t(damageEvery) == 0)
            data[i] = std::numeric_limits<float>::quiet_NaN();
    }
    const bool ok = sf_writef_float(file, data.data(), sf_count_t(frames)) == sf_count_t(frames);
    sf_close(file);
    return ok;
}

// A float WAV of two channels: left a 1 kHz sine of peak `dBFS`, right the same times
// `rightGain` and shifted by `rightPhase` radians.
bool writePair(const QString &path, double dBFS, double rightGain, double rightPhase, double seconds)
{
    SF_INFO info = {};
    info.samplerate = Rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const size_t frames = size_t(seconds * Rate);
    std::vector<float> data(frames * 2);
    const double amplitude = std::pow(10.0, dBFS / 20.0);
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * M_PI * 1000.0 * double(i) / Rate;
        data[2 * i] = float(amplitude * std::sin(phase));
        data[2 * i + 1] = float(rightGain * amplitude * std::sin(phase + rightPhase));
    }
    const bool ok = sf_writef_float(file, data.data(), sf_count_t(frames)) == sf_count_t(frames);
    sf_close(file);
    return ok;
}

using Run = ProgramRun;

Run runMeasure(const QStringList &arguments)
{
    return runProgram(QStringLiteral(LEVMARK_MEASURE_PATH), arguments);
}

bool near(const QJsonValue &value, double expected, double tolerance = 0.1)
{
    return value.isDouble() && std::fabs(value.toDouble() - expected) <= tolerance;
}

} // namespace

class TestMeasure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void text();
    void json_data();
    void json();
    void exitStatus_data();
    void exitStatus();
    void unwritableOutput_data();
    void unwritableOutput();
    void nameThatIsNotUtf8();
    void argumentBytesComeBack_data();
    void argumentBytesComeBack();
    void tinyFileOfAHugeFormatStaysSmall();
    void shortFileKeepsItsTruePeak();
    void jsonWithoutAMeterKeepsItsKeys();
    void meter_data();
    void meter();
    void meterText_data();
    void meterText();
    void trace_data();
    void trace();
    void severalFilesSideBySide_data();
    void severalFilesSideBySide();

private:
    QString path(const char *name) const { return folder.filePath(QLatin1String(name)); }
    QTemporaryDir folder;
};

void TestMeasure::initTestCase()
{
    QVERIFY(folder.isValid());
    // Long enough for the short-term loudness's 3 s window and the gating's blocks.
    QVERIFY(writeWav(path("tone.wav"), {-23.0, -23.0}, 5.0));
    QVERIFY(writeWav(path("left.wav"), {-23.0, std::nan("")}, 5.0));
    QVERIFY(writeWav(path("silence.wav"), {std::nan("")}, 1.0));
    QVERIFY(writeWav(path("damaged.wav"), {-23.0, -23.0}, 5.0, 997));
    QVERIFY(writePair(path("inverted.wav"), -23.0, -1.0, 0.0, 3.0));
    QVERIFY(writePair(path("quadrature.wav"), -23.0, 1.0, M_PI / 2.0, 3.0));
    QFile text(path("notes.wav"));
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not a sound file\n") > 0);

    // 3 s in the header, 1 s in the file: the copy was cut off.
    QVERIFY(writeWav(path("cut.wav"), {-23.0, -23.0}, 3.0));
    QFile cut(path("cut.wav"));
    QVERIFY(cut.resize(cut.size() - 2 * Rate * 2 * qint64(sizeof(float))));

    // A header whose sample rate is 0.
    QFile rateZero(path("ratezero.wav"));
    QByteArray header("RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00", 24);
    header += QByteArray(4, '\0');                                           // rate
    header += QByteArray("\x00\x00\x00\x00\x04\x00\x10\x00" "data" "\x08\x00\x00\x00", 16); // bytes/s, block, bits
    header += QByteArray(8, '\0');
    QVERIFY(rateZero.open(QIODevice::WriteOnly) && rateZero.write(header) == header.size());
    QVERIFY(QFile(path("empty.wav")).open(QIODevice::WriteOnly));
}

// -23 dBFS: 14 dB below the -9 dBFS that reads 0 dB; -23 LUFS as EBU Tech 3341 case 1.
void TestMeasure::text()
{
    const Run run = runMeasure({path("tone.wav")});
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), qPrintable(describe(run)));
    QStringList expected = {
        QStringLiteral("%1: 2 channels, 48000 Hz, 5.000 s").arg(path("tone.wav")),
        QStringLiteral("  DIN peak (dB, 0 dB = -9.0 dBFS): -14.0 -14.0"),
        QStringLiteral("  Integrated loudness: -23.0 LUFS"),
        QStringLiteral("  Loudness range: 0.0 LU"),
        QStringLiteral("  Max momentary: -23.0 LUFS"),
        QStringLiteral("  Max short-term: -23.0 LUFS"),
        QStringLiteral("  Max true peak: -23.0 dBTP"),
    };
    QCOMPARE(run.out, expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void TestMeasure::json_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVector<double>>("din"); // NaN: silence, null
    QTest::addColumn<double>("integrated");
    QTest::addColumn<double>("truePeak"); // NaN: not checked

    QTest::newRow("default alignment") << QStringList{path("tone.wav")} << QVector<double>{-14.0, -14.0} << -23.0 << -23.0;
    QTest::newRow("--alignment -18") << QStringList{QStringLiteral("--alignment"), QStringLiteral("-18"), path("tone.wav")}
                                     << QVector<double>{-5.0, -5.0} << -23.0 << -23.0;
    QTest::newRow("--alignment=0") << QStringList{QStringLiteral("--alignment=0"), path("tone.wav")}
                                   << QVector<double>{-23.0, -23.0} << -23.0 << -23.0;
    // BS.1770: one channel alone reads 3.01 dB less than both.
    QTest::newRow("left channel only") << QStringList{path("left.wav")} << QVector<double>{-14.0, std::nan("")} << -26.0
                                       << -23.0;
    // The silenced samples are clicks in the tone: its true peak rises, and is not checked.
    QTest::newRow("NaN samples count as silence") << QStringList{path("damaged.wav")} << QVector<double>{-14.0, -14.0}
                                                  << -23.0 << std::nan("");
}

void TestMeasure::json()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVector<double>, din);
    QFETCH(double, integrated);
    QFETCH(double, truePeak);

    const Run run = runMeasure(QStringList{QStringLiteral("--json")} + arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError && document.isArray() && document.array().size() == 1,
             qPrintable(describe(run)));
    const QJsonObject file = document.array().first().toObject();
    QCOMPARE(file.value(QStringLiteral("file")).toString(), arguments.last());
    QCOMPARE(file.value(QStringLiteral("channels")).toInt(), din.size());
    QCOMPARE(file.value(QStringLiteral("sampleRate")).toInt(), Rate);
    const QJsonArray peaks = file.value(QStringLiteral("dinPeakdB")).toArray();
    QCOMPARE(peaks.size(), din.size());
    for (int c = 0; c < din.size(); ++c)
        QVERIFY2(std::isnan(din[c]) ? peaks[c].isNull() : near(peaks[c], din[c]), qPrintable(describe(run)));
    QVERIFY2(near(file.value(QStringLiteral("integratedLUFS")), integrated), qPrintable(describe(run)));
    QVERIFY2(near(file.value(QStringLiteral("maxMomentaryLUFS")), integrated), qPrintable(describe(run)));
    QVERIFY2(near(file.value(QStringLiteral("maxShortTermLUFS")), integrated), qPrintable(describe(run)));
    QVERIFY2(near(file.value(QStringLiteral("loudnessRangeLU")), 0.0), qPrintable(describe(run)));
    QVERIFY2(std::isnan(truePeak) || near(file.value(QStringLiteral("maxTruePeakdBTP")), truePeak, 0.3),
             qPrintable(describe(run)));
}

void TestMeasure::exitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("measured");   // files whose report is on stdout
    QTest::addColumn<QString>("errorMentions");  // empty: nothing on stderr

    const QString tone = path("tone.wav");
    const QString missing = path("missing.wav");
    QTest::newRow("two files") << QStringList{tone, path("left.wav")} << 0 << QStringList{tone, path("left.wav")} << QString();
    QTest::newRow("silence") << QStringList{path("silence.wav")} << 0 << QStringList{path("silence.wav")} << QString();
    QTest::newRow("missing file, the other still measured") << QStringList{missing, tone} << 1 << QStringList{tone} << missing;
    QTest::newRow("not a sound file") << QStringList{path("notes.wav")} << 1 << QStringList() << path("notes.wav");
    QTest::newRow("a folder") << QStringList{folder.path()} << 1 << QStringList() << folder.path();
    QTest::newRow("no file") << QStringList() << 2 << QStringList() << QStringLiteral("file");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate"), tone} << 2 << QStringList()
                                    << QStringLiteral("frobnicate");
    QTest::newRow("alignment not a number") << QStringList{QStringLiteral("--alignment"), QStringLiteral("loud"), tone} << 2
                                            << QStringList() << QStringLiteral("--alignment");
    QTest::newRow("alignment above full scale") << QStringList{QStringLiteral("--alignment=3"), tone} << 2 << QStringList()
                                                << QStringLiteral("--alignment");
    QTest::newRow("alignment without a level") << QStringList{tone, QStringLiteral("--alignment")} << 2 << QStringList()
                                               << QStringLiteral("alignment");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << QStringList() << QString();
    // What was read is still reported, and the status tells it was not all.
    QTest::newRow("cut-off file: how much was read") << QStringList{path("cut.wav")} << 1 << QStringList{path("cut.wav")}
                                                     << QStringLiteral("measured the 1.000 s it holds");
    QTest::newRow("a folder, in words") << QStringList{folder.path()} << 1 << QStringList()
                                        << QStringLiteral("a folder, not a sound file");
    QTest::newRow("sample rate 0, in words") << QStringList{path("ratezero.wav")} << 1 << QStringList()
                                             << QStringLiteral("no sample rate");
    QTest::newRow("an empty file") << QStringList{path("empty.wav")} << 1 << QStringList()
                                   << QStringLiteral("an empty file");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << QStringList() << QString();
    QTest::newRow("an unknown meter") << QStringList{QStringLiteral("--meter=ppm"), tone} << 2 << QStringList()
                                      << QStringLiteral("--meter");
    QTest::newRow("a meter without a type") << QStringList{tone, QStringLiteral("--meter")} << 2 << QStringList()
                                            << QStringLiteral("meter");
    QTest::newRow("--trace with --json") << QStringList{QStringLiteral("--trace"), QStringLiteral("--json"), tone} << 2
                                         << QStringList() << QStringLiteral("--json");
    QTest::newRow("--trace of two files") << QStringList{QStringLiteral("--trace"), tone, path("left.wav")} << 2
                                          << QStringList() << QStringLiteral("one file");
}

void TestMeasure::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, measured);
    QFETCH(QString, errorMentions);

    const Run run = runMeasure(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    for (const QString &file : measured)
        QVERIFY2(run.out.contains(file + QStringLiteral(": ")), qPrintable(describe(run)));
    if (measured.isEmpty() && exitCode != 0)
        QVERIFY2(run.out.isEmpty(), qPrintable(describe(run)));
    if (errorMentions.isEmpty())
        QVERIFY2(run.err.isEmpty(), qPrintable(describe(run)));
    else
        QVERIFY2(run.err.contains(errorMentions), qPrintable(describe(run)));
}

void TestMeasure::unwritableOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("text") << QStringList{path("tone.wav")};
    QTest::newRow("json") << QStringList{QStringLiteral("--json"), path("tone.wav")};
}

// A full disk: a report cut off is an error, not a measurement.
void TestMeasure::unwritableOutput()
{
    QFETCH(QStringList, arguments);
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        QSKIP("no /dev/full here");
    QProcess process;
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(QStringLiteral(LEVMARK_MEASURE_PATH), arguments);
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 1, qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("cannot write")), qPrintable(err));
}

// Opened by the bytes given, and shown with those that are not text escaped.
void TestMeasure::nameThatIsNotUtf8()
{
    QVERIFY(writeWav(path("bytes.wav"), {-23.0, -23.0}, 1.0));
    const QString raw = folder.filePath(QStringLiteral("tone-\u00ff\u0001.wav")); // the bytes FF and 01
    QVERIFY(renameToBytes(path("bytes.wav"), raw));
    const QString shown = folder.filePath(QStringLiteral("tone-\\xff\\x01.wav"));

    const Run text = runProgramWithBytes(QStringLiteral(LEVMARK_MEASURE_PATH), {raw});
    const Run json = runProgramWithBytes(QStringLiteral(LEVMARK_MEASURE_PATH), {QStringLiteral("--json"), raw});
    QVERIFY(removeBytesName(raw));
    QVERIFY2(text.exitCode == 0 && text.out.startsWith(shown + QStringLiteral(": 2 channels")), qPrintable(describe(text)));

    QVERIFY2(json.exitCode == 0, qPrintable(describe(json)));
    const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8());
    QCOMPARE(document.array().first().toObject().value(QStringLiteral("file")).toString(), shown);

    const Run missing = runProgramWithBytes(QStringLiteral(LEVMARK_MEASURE_PATH),
                                            {folder.filePath(QStringLiteral("gone-\u00fe.wav"))});
    QVERIFY2(missing.exitCode == 1 && missing.err.contains(QStringLiteral("gone-\\xfe.wav: no such file")),
             qPrintable(describe(missing)));
}

void TestMeasure::argumentBytesComeBack_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ASCII") << QByteArray("tone.wav") << QStringLiteral("tone.wav");
    QTest::newRow("UTF-8") << QByteArray("Str\xc3\xb6me.wav") << QStringLiteral("Str\u00f6me.wav");
    // Its low surrogate, DC80, is where escaped bytes are kept.
    QTest::newRow("U+1F480") << QByteArray("\xf0\x9f\x92\x80.wav") << QStringLiteral("\U0001F480.wav");
    QTest::newRow("Latin-1") << QByteArray("Str\xf6me.wav") << QStringLiteral("Str\\xf6me.wav");
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << QStringLiteral("a\\xc0\\xafb");
    QTest::newRow("cut-off sequence") << QByteArray("a\xe2\x82") << QStringLiteral("a\\xe2\\x82");
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\\xed\\xa0\\x80");
    QTest::newRow("escape and newline") << QByteArray("a\x1b[2J\nb") << QStringLiteral("a\\x1b[2J\\x0ab");
    QTest::newRow("right-to-left override") << QByteArray("a\xe2\x80\xae" "b") << QStringLiteral("a\\xe2\\x80\\xaeb");
}

// Any bytes come back exactly, and show as text only where they are text.
void TestMeasure::argumentBytesComeBack()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString argument = RawArguments::fromBytes(bytes);
    QCOMPARE(RawArguments::toBytes(argument), bytes);
    QCOMPARE(RawArguments::printable(argument), shown);
}

// 64 channels at 384 kHz in a few hundred bytes: the buffers follow the frames the file
// holds, not the format its header names.
void TestMeasure::tinyFileOfAHugeFormatStaysSmall()
{
    SF_INFO info = {};
    info.samplerate = 384000;
    info.channels = 64;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path("huge.wav")).constData(), SFM_WRITE, &info);
    QVERIFY(file);
    std::vector<short> frames(3 * 64, 1000);
    QCOMPARE(sf_writef_short(file, frames.data(), 3), sf_count_t(3));
    sf_close(file);
    QVERIFY(QFileInfo(path("huge.wav")).size() < 2000);

    // The peak of what this process holds, from here on.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        QSKIP("the peak memory cannot be reset here");
    clear.close();
    const auto kilobytes = [](const char *field) {
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
        }
        return -1LL;
    };
    const long long before = kilobytes("VmRSS:");

    levmarkmeasure::FileMeasurement measured;
    QString error;
    QVERIFY2(levmarkmeasure::measureFile(path("huge.wav"), -9.0, &measured, &error), qPrintable(error));
    const long long grown = kilobytes("VmHWM:") - before;
    QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(grown)));
    QCOMPARE(measured.frames, 3LL);
    QCOMPARE(measured.dinPeakdB.size(), size_t(64));
    // Too short for a gating block: no loudness, said as such.
    QVERIFY(!measured.loudnessMeasured);
    QVERIFY(levmarkmeasure::textReport(measured).contains(QStringLiteral("Loudness: none")));
    QVERIFY(levmarkmeasure::jsonReport(measured).value(QStringLiteral("integratedLUFS")).isNull());
}

// Shorter than a gating block, at a common format: no loudness, but the true peak, as a
// jingle's is worth knowing.
void TestMeasure::shortFileKeepsItsTruePeak()
{
    QVERIFY(writeWav(path("short.wav"), {-6.0, -12.0}, 0.2));
    const Run run = runMeasure({QStringLiteral("--json"), path("short.wav")});
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), qPrintable(describe(run)));
    const QJsonObject file = QJsonDocument::fromJson(run.out.toUtf8()).array().first().toObject();
    for (const char *none : {"integratedLUFS", "loudnessRangeLU", "maxMomentaryLUFS", "maxShortTermLUFS"})
        QVERIFY2(file.value(QLatin1String(none)).isNull(), none);
    QVERIFY2(near(file.value(QStringLiteral("maxTruePeakdBTP")), -6.0, 0.3), qPrintable(describe(run)));
    QVERIFY(runMeasure({path("short.wav")}).out.contains(QStringLiteral("Loudness: none")));
}

// Without the new options the JSON holds what it always held, key for key.
void TestMeasure::jsonWithoutAMeterKeepsItsKeys()
{
    const Run run = runMeasure({QStringLiteral("--json"), path("tone.wav")});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QJsonObject file = QJsonDocument::fromJson(run.out.toUtf8()).array().first().toObject();
    const QStringList keys = {QStringLiteral("alignmentdBFS"), QStringLiteral("channels"), QStringLiteral("dinPeakdB"),
                              QStringLiteral("file"), QStringLiteral("integratedLUFS"), QStringLiteral("loudnessRangeLU"),
                              QStringLiteral("maxMomentaryLUFS"), QStringLiteral("maxShortTermLUFS"),
                              QStringLiteral("maxTruePeakdBTP"), QStringLiteral("sampleRate"), QStringLiteral("seconds")};
    QCOMPARE(file.keys(), keys);
}

void TestMeasure::meter_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("meter");
    QTest::addColumn<QVector<double>>("peaks"); // NaN: silence, null
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<double>("correlation"); // mean and lowest; NaN: null; infinity: no such key

    const QString tone = path("tone.wav"); // -23 dBFS on both sides
    const double none = std::nan("");
    const double noKey = HUGE_VAL;
    // A steady tone reads its level on every meter: 5 dB below the -18 dBFS alignment
    // level (EBU R 68) unless another is given, 14 dB below the DIN meter's -9 dBFS.
    QTest::newRow("din") << QStringList{QStringLiteral("--meter=din"), tone} << QStringLiteral("din")
                         << QVector<double>{-14.0, -14.0} << 0.1 << 1.0;
    QTest::newRow("nordic, --alignment -20") << QStringList{QStringLiteral("--meter=nordic"), QStringLiteral("--alignment=-20"), tone}
                                             << QStringLiteral("nordic") << QVector<double>{-3.0, -3.0} << 0.1 << 1.0;
    QTest::newRow("bbc") << QStringList{QStringLiteral("--meter=bbc"), tone} << QStringLiteral("bbc")
                         << QVector<double>{-5.0, -5.0} << 0.1 << 1.0;
    QTest::newRow("ebu") << QStringList{QStringLiteral("--meter=ebu"), tone} << QStringLiteral("ebu")
                         << QVector<double>{-5.0, -5.0} << 0.1 << 1.0;
    // The needle's highest point includes its overshoot of 1 % to 1.5 % (IEC 60268-17).
    QTest::newRow("vu") << QStringList{QStringLiteral("--meter=vu"), tone} << QStringLiteral("vu")
                        << QVector<double>{-4.9, -4.9} << 0.1 << 1.0;
    QTest::newRow("samplepeak, --alignment has no say") << QStringList{QStringLiteral("--meter=samplepeak"), QStringLiteral("--alignment=-20"), tone}
                                                       << QStringLiteral("samplepeak") << QVector<double>{-23.0, -23.0} << 0.1 << 1.0;
    QTest::newRow("truepeak") << QStringList{QStringLiteral("--meter=truepeak"), tone} << QStringLiteral("truepeak")
                              << QVector<double>{-23.0, -23.0} << 0.1 << 1.0;
    QTest::newRow("one side silent: no correlation") << QStringList{QStringLiteral("--meter=bbc"), path("left.wav")}
                                                     << QStringLiteral("bbc") << QVector<double>{-5.0, none} << 0.1 << none;
    QTest::newRow("one side inverted") << QStringList{QStringLiteral("--meter=bbc"), path("inverted.wav")}
                                       << QStringLiteral("bbc") << QVector<double>{-5.0, -5.0} << 0.1 << -1.0;
    QTest::newRow("90 degrees apart") << QStringList{QStringLiteral("--meter=bbc"), path("quadrature.wav")}
                                      << QStringLiteral("bbc") << QVector<double>{-5.0, -5.0} << 0.1 << 0.0;
    QTest::newRow("one channel: no correlation key") << QStringList{QStringLiteral("--meter=samplepeak"), path("silence.wav")}
                                                     << QStringLiteral("samplepeak") << QVector<double>{none} << 0.1 << noKey;
    // The damaged samples count as silence and read nothing.
    QTest::newRow("NaN samples") << QStringList{QStringLiteral("--meter=ebu"), path("damaged.wav")} << QStringLiteral("ebu")
                                 << QVector<double>{-5.0, -5.0} << 0.1 << 1.0;
}

void TestMeasure::meter()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, meter);
    QFETCH(QVector<double>, peaks);
    QFETCH(double, tolerance);
    QFETCH(double, correlation);

    const Run run = runMeasure(QStringList{QStringLiteral("--json")} + arguments);
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), qPrintable(describe(run)));
    const QJsonObject file = QJsonDocument::fromJson(run.out.toUtf8()).array().first().toObject();
    QCOMPARE(file.value(QStringLiteral("meter")).toString(), meter);
    const QJsonArray got = file.value(QStringLiteral("meterPeakdB")).toArray();
    QCOMPARE(got.size(), peaks.size());
    for (int c = 0; c < peaks.size(); ++c)
        QVERIFY2(std::isnan(peaks[c]) ? got[c].isNull() : near(got[c], peaks[c], tolerance), qPrintable(describe(run)));
    for (const char *key : {"correlationMean", "correlationMin"}) {
        const QJsonValue value = file.value(QLatin1String(key));
        if (std::isinf(correlation))
            QVERIFY2(value.isUndefined(), key);
        else if (std::isnan(correlation))
            QVERIFY2(value.isNull(), key);
        else
            QVERIFY2(near(value, correlation, 0.02), qPrintable(describe(run)));
    }
}

void TestMeasure::meterText_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines"); // after the DIN peak line
    QTest::newRow("bbc") << QStringList{QStringLiteral("--meter=bbc"), path("tone.wav")}
                         << QStringList{QStringLiteral("  BBC peak (dB, 0 dB = -18.0 dBFS): -5.0 -5.0"),
                                        QStringLiteral("  Correlation: mean +1.00, lowest +1.00")};
    QTest::newRow("truepeak, one side silent") << QStringList{QStringLiteral("--meter=truepeak"), path("left.wav")}
                                               << QStringList{QStringLiteral("  True peak (dBTP): -23.0 -inf"),
                                                              QStringLiteral("  Correlation: none, too short or too quiet")};
    QTest::newRow("vu, --alignment -20") << QStringList{QStringLiteral("--meter=vu"), QStringLiteral("--alignment=-20"), path("silence.wav")}
                                         << QStringList{QStringLiteral("  VU peak (VU, 0 VU = -20.0 dBFS): -inf")};
}

// The text report gains the meter's lines after the DIN meter's, and nothing else changes.
void TestMeasure::meterText()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    const Run plain = runMeasure({arguments.last()});
    const Run run = runMeasure(arguments);
    QVERIFY2(run.exitCode == 0 && plain.exitCode == 0, qPrintable(describe(run)));
    QStringList expected = plain.out.split(QLatin1Char('\n'));
    const int din = int(std::find_if(expected.begin(), expected.end(),
                                     [](const QString &line) { return line.startsWith(QLatin1String("  DIN peak")); })
                        - expected.begin());
    QVERIFY(din < expected.size());
    // The DIN meter keeps its -9 dBFS unless --alignment is given.
    if (arguments.contains(QStringLiteral("--alignment=-20")))
        expected[din] = runMeasure({QStringLiteral("--alignment=-20"), arguments.last()}).out.split(QLatin1Char('\n'))[din];
    for (int i = 0; i < lines.size(); ++i)
        expected.insert(din + 1 + i, lines[i]);
    QCOMPARE(run.out, expected.join(QLatin1Char('\n')));
}

void TestMeasure::trace_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("firstdB"); // at most, a millisecond in
    QTest::addColumn<double>("lastdB"); // each channel's reading at the end
    // A quasi-peak meter reads a millisecond of tone far below the tone (IEC 60268-10: a
    // 3 ms burst reads 4 dB below it on a Type I meter); a digital peak meter in full.
    QTest::newRow("the DIN meter unless told") << QStringList{QStringLiteral("--trace"), path("tone.wav")} << -18.0 << -14.0;
    QTest::newRow("--meter bbc") << QStringList{QStringLiteral("--trace"), QStringLiteral("--meter=bbc"), path("tone.wav")}
                                 << -9.0 << -5.0;
    QTest::newRow("--meter samplepeak") << QStringList{QStringLiteral("--meter=samplepeak"), QStringLiteral("--trace"), path("tone.wav")}
                                        << -23.0 << -23.0;
}

// A line a millisecond: the time and each channel's reading in the meter's dB.
void TestMeasure::trace()
{
    QFETCH(QStringList, arguments);
    QFETCH(double, firstdB);
    QFETCH(double, lastdB);
    const Run run = runMeasure(arguments);
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), qPrintable(describe(run)));
    QStringList lines = run.out.split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString()); // the last line ends too
    QCOMPARE(lines.takeFirst(), QStringLiteral("seconds,channel 1,channel 2"));
    QCOMPARE(lines.size(), 5000); // 5 s
    for (int i = 0; i < lines.size(); i += 997) {
        const QStringList fields = lines[i].split(QLatin1Char(','));
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields[0], QString::number(double(i + 1) / 1000.0, 'f', 3));
    }
    const QStringList first = lines.first().split(QLatin1Char(','));
    const QStringList last = lines.last().split(QLatin1Char(','));
    QVERIFY2(first[1].toDouble() <= firstdB + 0.05, qPrintable(lines.first()));
    for (int c = 1; c <= 2; ++c)
        QVERIFY2(std::fabs(last[c].toDouble() - lastdB) < 0.3, qPrintable(lines.last()));
}

void TestMeasure::severalFilesSideBySide_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("text") << QStringList();
    QTest::newRow("json") << QStringList{QStringLiteral("--json")};
    QTest::newRow("with a meter") << QStringList{QStringLiteral("--meter=bbc")};
}

// Files measured side by side come out in the order given, each as it reads alone: the
// long file first finishes last, and a file that cannot be read keeps its place.
void TestMeasure::severalFilesSideBySide()
{
    QFETCH(QStringList, options);
    const QString longFile = path("long.wav");
    if (!QFile::exists(longFile))
        QVERIFY(writeWav(longFile, {-20.0, -30.0}, 20.0));
    const QStringList files{longFile, path("tone.wav"), path("missing.wav"), path("left.wav"), path("damaged.wav"),
                            path("inverted.wav")};

    const Run together = runMeasure(options + files);
    QCOMPARE(together.exitCode, 1);
    QString expected;
    QString expectedErrors;
    QJsonArray expectedReports;
    for (const QString &file : files) {
        const Run alone = runMeasure(options + QStringList{file});
        expectedErrors += alone.err;
        if (options.contains(QStringLiteral("--json"))) {
            for (const QJsonValue &report : QJsonDocument::fromJson(alone.out.toUtf8()).array())
                expectedReports.append(report);
        } else {
            expected += alone.out;
        }
    }
    if (options.contains(QStringLiteral("--json")))
        expected = QString::fromUtf8(QJsonDocument(expectedReports).toJson(QJsonDocument::Indented));
    QCOMPARE(together.out, expected);
    QCOMPARE(together.err, expectedErrors);
}

LEVMARK_TEST_MAIN(TestMeasure)
#include "tst_measure.moc"
