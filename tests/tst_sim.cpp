#include "testsupport.h"

#include "programrun.h"

#include "levelsource.h"
#include "meterframe.h"
#include "simframe.h"
#include "peakdetector.h"
#include "testpattern.h"

#include <sndfile.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QUdpSocket>

#include <cmath>
#include <csignal>
#include <limits>
#include <vector>

using namespace levmarksim;

Q_DECLARE_METATYPE(levmarksim::Levels)
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// Frames are read back with the display's own decoder: the simulator is checked
// against what Levmark makes of its bytes.
bool decodeFrame(const QByteArray &frame, Levels *levels)
{
    if (!MeterFrame::hasMarkers(frame))
        return false;
    *levels = MeterFrame::decodeLevels(frame.constData());
    return true;
}

double decodeLevel(std::uint16_t raw)
{
    QByteArray frame(MeterFrame::Size, '\0');
    frame[2] = char(raw >> 8);
    frame[3] = char(raw & 0xFF);
    return MeterFrame::decodeLevels(frame.constData())[0];
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Levels allAt(double dB)
{
    Levels levels;
    levels.fill(dB);
    return levels;
}

// A sine of the given peak (1.0 = full scale) and frequency, mono.
std::vector<float> sine(double sampleRate, double frequency, double peak, double seconds)
{
    std::vector<float> samples(size_t(sampleRate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(peak * std::sin(2.0 * M_PI * frequency * double(i) / sampleRate + 0.3));
    return samples;
}

double readingDb(const std::vector<float> &samples, double sampleRate)
{
    PeakDetector detector(sampleRate);
    return linearToMeterDb(detector.process(samples.data(), (long long)samples.size(), 1), 0.0);
}

// Writes a float WAV whose channel c is a 1 kHz sine of peak amplitudes[c] (0: silence).
bool writeWav(const QString &path, const std::vector<double> &amplitudes, int sampleRate, double seconds)
{
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = int(amplitudes.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const long long frames = (long long)(sampleRate * seconds);
    std::vector<float> data(size_t(frames) * amplitudes.size());
    for (long long i = 0; i < frames; ++i) {
        for (size_t c = 0; c < amplitudes.size(); ++c)
            data[size_t(i) * amplitudes.size() + c] = float(amplitudes[c] * std::sin(2.0 * M_PI * 1000.0 * double(i) / sampleRate));
    }
    const bool ok = sf_writef_float(file, data.data(), frames) == frames;
    sf_close(file);
    return ok;
}

// Levels as the counts a frame carries, for exact comparison.
QVector<int> counts(const Levels &levels)
{
    QVector<int> result;
    for (double dB : levels)
        result.append(encodeLevel(dB));
    return result;
}

using Run = ProgramRun;

Run runSim(const QStringList &arguments)
{
    return runProgram(QStringLiteral(LEVMARK_SIM_PATH), arguments, 30000);
}

} // namespace

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void levelEncoding_data();
    void levelEncoding();
    void frameLayout();
    void frameNeverHoldsCrLf_data();
    void frameNeverHoldsCrLf();
    void frameNeverHoldsCrLfForAnyCount();
    void patternCoversScale();
    void patternPairsDistinct();
    void patternShortBurstShows_data();
    void patternShortBurstShows();
    void detectorSteadySine_data();
    void detectorSteadySine();
    void detectorBurstIntegration_data();
    void detectorBurstIntegration();
    void detectorStateCarriesAcrossBlocks();
    void detectorFallsFasterThanDisplay();
    void wavChannelsDriveMeters_data();
    void wavChannelsDriveMeters();
    void wavEndAndLoop();
    void wavRefusesBadFiles_data();
    void wavRefusesBadFiles();
    void commandLineErrors_data();
    void commandLineErrors();
    void helpNamesEveryOption();
    void ptyEndToEnd();
    void udpEndToEnd_data();
    void udpEndToEnd();
    void stopSignalEndsCleanly_data();
    void stopSignalEndsCleanly();
    void wavNameThatIsNotUtf8();
};

void TestSim::levelEncoding_data()
{
    QTest::addColumn<double>("dB");
    QTest::addColumn<int>("raw");
    QTest::newRow("floor") << -50.0 << 0x0000;
    QTest::newRow("zero") << 0.0 << 0xC350;
    QTest::newRow("top") << 15.535 << 0xFFFF;
    QTest::newRow("below floor clamps") << -60.0 << 0x0000;
    QTest::newRow("above top clamps") << 20.0 << 0xFFFF;
    QTest::newRow("nan reads floor") << kNaN << 0x0000;
    QTest::newRow("minus infinity") << -kInf << 0x0000;
    QTest::newRow("plus infinity") << kInf << 0xFFFF;
    QTest::newRow("rounds down") << 0.0004 << 50000;
    QTest::newRow("rounds up") << 0.0006 << 50001;
    QTest::newRow("rounds up near floor") << -49.9994 << 1;
    QTest::newRow("negative fraction") << -6.0206 << 43979;
}

void TestSim::levelEncoding()
{
    QFETCH(double, dB);
    QFETCH(int, raw);
    QCOMPARE(int(levmarksim::encodeLevel(dB)), raw);
}

void TestSim::frameLayout()
{
    const Levels levels = {-50.0, 0.0, 15.535, -10.0, 5.0, -49.999};
    const QByteArray frame = encodeFrame(levels);
    QCOMPARE(frame.toHex(' '), QByteArray("aa aa 00 00 c3 50 ff ff 9c 40 d6 d8 00 01 55 55"));
    Levels decoded;
    QVERIFY(decodeFrame(frame, &decoded));
    for (int k = 0; k < kMeterCount; ++k)
        QCOMPARE(decoded[k], levels[k]);
}

void TestSim::frameNeverHoldsCrLf_data()
{
    QTest::addColumn<Levels>("levels");
    // 0x0D0A is -46.662 dB; a low byte 0x0D before a high byte 0x0A is e.g. -45.891 dB
    // (0x100D) followed by -47.44 dB (0x0A00).
    QTest::newRow("crlf inside a level") << Levels {-46.662, 0, 0, 0, 0, 0};
    QTest::newRow("crlf inside the last level") << Levels {0, 0, 0, 0, 0, -46.662};
    QTest::newRow("crlf across two levels") << Levels {0, 0, -45.891, -47.44, 0, 0};
    QTest::newRow("crlf inside and across") << Levels {-45.891, -46.662, -46.662, 0, 0, 0};
}

void TestSim::frameNeverHoldsCrLf()
{
    QFETCH(Levels, levels);
    const QByteArray frame = encodeFrame(levels);
    QVERIFY2(!frame.contains("\r\n"), frame.toHex(' ').constData());
    Levels decoded;
    QVERIFY(decodeFrame(frame, &decoded));
    for (int k = 0; k < kMeterCount; ++k) {
        QVERIFY(decoded[k] >= levels[k] - 1e-9);
        QVERIFY(decoded[k] <= levels[k] + 0.001 + 1e-9);
    }
}

void TestSim::frameNeverHoldsCrLfForAnyCount()
{
    // Every count, in a frame whose neighbours make a CR LF across levels wherever it can.
    for (int raw = 0; raw <= 0xFFFF; ++raw) {
        const double dB = decodeLevel(std::uint16_t(raw));
        const Levels levels = {decodeLevel(0x000D), dB, decodeLevel(0x0A0D), dB, decodeLevel(0x0D0A), dB};
        const QByteArray frame = encodeFrame(levels);
        if (frame.contains("\r\n"))
            QFAIL(qPrintable(QStringLiteral("count %1 gives %2").arg(raw).arg(QString::fromLatin1(frame.toHex(' ')))));
        Levels decoded;
        QVERIFY(decodeFrame(frame, &decoded));
        for (int k = 0; k < kMeterCount; ++k) {
            const int sent = encodeLevel(decoded[k]);
            const int wanted = encodeLevel(levels[k]);
            if (sent != wanted && sent != wanted + 1)
                QFAIL(qPrintable(QStringLiteral("count %1, meter %2 moved from %3 to %4").arg(raw).arg(k).arg(wanted).arg(sent)));
        }
    }
}

void TestSim::patternCoversScale()
{
    const int rate = 50;
    const int cycleFrames = TestPattern::kCycleMs * rate / 1000;
    for (int k = 0; k < kMeterCount; ++k) {
        double lowest = kInf;
        double highest = -kInf;
        int changes = 0;
        Levels previous = TestPattern::frameLevels(cycleFrames - 1, rate);
        for (int i = 0; i < cycleFrames; ++i) {
            const Levels levels = TestPattern::frameLevels(i, rate);
            lowest = std::min(lowest, levels[k]);
            highest = std::max(highest, levels[k]);
            changes += levels[k] != previous[k];
            previous = levels;
            // The cycle repeats exactly.
            QCOMPARE(TestPattern::frameLevels(i + cycleFrames, rate)[k], levels[k]);
        }
        QCOMPARE(lowest, -50.0);
        QCOMPARE(highest, 5.0);
        QVERIFY2(changes > cycleFrames / 4, qPrintable(QString::number(changes)));
    }
}

void TestSim::patternPairsDistinct()
{
    const int rate = 50;
    const int cycleFrames = TestPattern::kCycleMs * rate / 1000;
    int samePair[3] = {0, 0, 0}; // Prog-Sub, Prog-Crm, Sub-Crm
    int sameSides[3] = {0, 0, 0};
    for (int i = 0; i < cycleFrames; ++i) {
        const Levels l = TestPattern::frameLevels(i, rate);
        samePair[0] += l[0] == l[2] && l[1] == l[3];
        samePair[1] += l[0] == l[4] && l[1] == l[5];
        samePair[2] += l[2] == l[4] && l[3] == l[5];
        for (int p = 0; p < 3; ++p)
            sameSides[p] += l[2 * p] == l[2 * p + 1];
    }
    for (int p = 0; p < 3; ++p) {
        QVERIFY2(samePair[p] < cycleFrames / 20, qPrintable(QString::number(samePair[p])));
        QVERIFY2(sameSides[p] < cycleFrames / 2, qPrintable(QString::number(sameSides[p])));
    }
}

void TestSim::patternShortBurstShows_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("50 per second") << 50;
    QTest::newRow("7 per second, frames of odd length") << 7;
    QTest::newRow("1000 per second") << 1000;
}

void TestSim::patternShortBurstShows()
{
    // The shortest burst of the cycle is 10 ms; whatever the rate, some frame reads it.
    QFETCH(int, rate);
    const int cycleFrames = TestPattern::kCycleMs * rate / 1000;
    for (int k = 0; k < kMeterCount; ++k) {
        int loudFrames = 0;
        for (int i = 0; i < cycleFrames; ++i) {
            const long long startMs = (long long)i * 1000 / rate;
            const long long endMs = (long long)(i + 1) * 1000 / rate;
            bool holdsBurst = false;
            for (long long ms = startMs; ms < endMs; ++ms)
                holdsBurst |= TestPattern::levelAt(k, ms) == 0.0 && TestPattern::levelAt(k, ms - 1) == -40.0
                              && TestPattern::levelAt(k, ms + 10) == -40.0;
            if (holdsBurst) {
                QCOMPARE(TestPattern::frameLevels(i, rate)[k], 0.0);
                ++loudFrames;
            }
        }
        QCOMPARE(loudFrames, 1);
    }
}

void TestSim::detectorSteadySine_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("peak");
    QTest::newRow("1 kHz full scale") << 1000.0 << 1.0;
    QTest::newRow("100 Hz full scale") << 100.0 << 1.0;
    QTest::newRow("5 kHz at -20 dBFS") << 5000.0 << 0.1;
    QTest::newRow("silence") << 1000.0 << 0.0;
}

void TestSim::detectorSteadySine()
{
    QFETCH(double, frequency);
    QFETCH(double, peak);
    const double rate = 48000.0;
    const std::vector<float> samples = sine(rate, frequency, peak, 1.0);
    PeakDetector detector(rate);
    detector.process(samples.data(), (long long)samples.size() / 2, 1);
    const double linear = detector.process(samples.data() + samples.size() / 2, (long long)samples.size() / 2, 1);
    const double fullScaleDb = 9.0;
    const double dB = linearToMeterDb(linear, fullScaleDb);
    if (peak == 0.0) {
        QCOMPARE(encodeLevel(dB), std::uint16_t(0));
        return;
    }
    const double expected = 20.0 * std::log10(peak) + fullScaleDb;
    QVERIFY2(std::fabs(dB - expected) <= 0.5, qPrintable(QStringLiteral("%1 dB").arg(dB)));
}

void TestSim::detectorBurstIntegration_data()
{
    QTest::addColumn<double>("burstMs");
    QTest::addColumn<double>("lowDb");
    QTest::addColumn<double>("highDb");
    QTest::newRow("10 ms burst reads -1 dB") << 10.0 << -1.3 << -0.7;
    QTest::newRow("5 ms burst reads lower") << 5.0 << -3.2 << -2.2;
    QTest::newRow("3 ms burst reads lower still") << 3.0 << -5.2 << -4.2;
    QTest::newRow("200 ms burst reads the tone") << 200.0 << -0.2 << 0.1;
}

void TestSim::detectorBurstIntegration()
{
    QFETCH(double, burstMs);
    QFETCH(double, lowDb);
    QFETCH(double, highDb);
    const double rate = 48000.0;
    std::vector<float> samples = sine(rate, 5000.0, 1.0, burstMs / 1000.0);
    samples.resize(samples.size() + size_t(rate / 10), 0.0f);
    const double dB = readingDb(samples, rate);
    QVERIFY2(dB >= lowDb && dB <= highDb, qPrintable(QStringLiteral("%1 dB").arg(dB)));
}

void TestSim::detectorStateCarriesAcrossBlocks()
{
    // A 10 ms burst cut in two by a frame boundary reads as the whole burst in the
    // second frame, not as two 5 ms bursts.
    const double rate = 48000.0;
    const std::vector<float> burst = sine(rate, 5000.0, 1.0, 0.010);
    const double whole = readingDb(burst, rate);
    PeakDetector detector(rate);
    const long long half = (long long)burst.size() / 2;
    detector.process(burst.data(), half, 1);
    const double second = linearToMeterDb(detector.process(burst.data() + half, (long long)burst.size() - half, 1), 0.0);
    QCOMPARE(second, whole);
}

void TestSim::detectorFallsFasterThanDisplay()
{
    // The display falls 0.133 dB every 10 ms; the detector must let go faster, so the
    // fall a user sees is the display's, yet not hold a level for ever.
    const double rate = 48000.0;
    const std::vector<float> tone = sine(rate, 1000.0, 1.0, 0.5);
    const std::vector<float> silence(size_t(rate / 2), 0.0f);
    PeakDetector detector(rate);
    const double loud = linearToMeterDb(detector.process(tone.data(), (long long)tone.size(), 1), 0.0);
    detector.process(silence.data(), (long long)silence.size(), 1);
    const std::vector<float> frame(size_t(rate / 50), 0.0f);
    const double after = linearToMeterDb(detector.process(frame.data(), (long long)frame.size(), 1), 0.0);
    QVERIFY2(loud - after > 13.3 * 0.52, qPrintable(QStringLiteral("%1 -> %2 dB").arg(loud).arg(after)));
}

void TestSim::wavChannelsDriveMeters_data()
{
    QTest::addColumn<std::vector<double>>("amplitudes");
    QTest::addColumn<Levels>("expected");
    const double fs = 9.0;
    QTest::newRow("mono drives all six") << std::vector<double> {0.5} << allAt(fs - 6.0206);
    QTest::newRow("stereo drives the pairs")
        << std::vector<double> {0.5, 0.0} << Levels {fs - 6.0206, -kInf, fs - 6.0206, -kInf, fs - 6.0206, -kInf};
    std::vector<double> six;
    Levels sixLevels;
    for (int c = 0; c < 6; ++c) {
        six.push_back(std::pow(10.0, -6.0 * c / 20.0));
        sixLevels[c] = fs - 6.0 * c;
    }
    QTest::newRow("six channels drive one meter each") << six << sixLevels;
}

void TestSim::wavChannelsDriveMeters()
{
    QFETCH(std::vector<double>, amplitudes);
    QFETCH(Levels, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QVERIFY(writeWav(path, amplitudes, 48000, 1.0));

    WavSource source(50, 9.0, false);
    QVERIFY2(source.open(path), qPrintable(source.errorString()));
    QCOMPARE(source.channels(), int(amplitudes.size()));
    Levels levels;
    for (int i = 0; i < 10; ++i)
        QVERIFY(source.next(&levels));
    for (int k = 0; k < kMeterCount; ++k) {
        if (std::isinf(expected[k])) {
            QCOMPARE(encodeLevel(levels[k]), std::uint16_t(0));
        } else {
            QVERIFY2(std::fabs(levels[k] - expected[k]) <= 0.5,
                     qPrintable(QStringLiteral("meter %1: %2 dB").arg(k).arg(levels[k])));
        }
    }
}

void TestSim::wavEndAndLoop()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short.wav"));
    // 0.41 s at 50 frames a second: 20 whole frames and a part.
    QVERIFY(writeWav(path, {1.0, 1.0}, 44100, 0.41));

    WavSource once(50, 0.0, false);
    QVERIFY(once.open(path));
    Levels levels;
    int frames = 0;
    while (frames < 1000 && once.next(&levels))
        ++frames;
    QCOMPARE(frames, 21);

    WavSource looped(50, 0.0, true);
    QVERIFY(looped.open(path));
    for (int i = 0; i < 100; ++i)
        QVERIFY(looped.next(&levels));
    QVERIFY2(std::fabs(levels[0]) <= 0.5, qPrintable(QString::number(levels[0])));
}

void TestSim::wavRefusesBadFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << QStringLiteral("missing.wav") << 0 << QStringLiteral("cannot read");
    QTest::newRow("three channels") << QStringLiteral("three.wav") << 3 << QStringLiteral("3 channels");
    QTest::newRow("no sound") << QStringLiteral("empty.wav") << 2 << QStringLiteral("holds no sound");
}

void TestSim::wavRefusesBadFiles()
{
    QFETCH(QString, name);
    QFETCH(int, channels);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (channels > 0)
        QVERIFY(writeWav(path, std::vector<double>(size_t(channels), 0.5), 48000, name == "empty.wav" ? 0.0 : 0.1));
    WavSource source(50, 9.0, true);
    QVERIFY(!source.open(path));
    QVERIFY2(source.errorString().contains(message), qPrintable(source.errorString()));
    Levels levels;
    QVERIFY(!source.next(&levels));
}

void TestSim::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString pty = QStringLiteral("--pty");
    QTest::newRow("rate zero") << QStringList {pty, "--rate", "0"} << 2 << "--rate";
    QTest::newRow("rate too high") << QStringList {pty, "--rate", "1001"} << 2 << "--rate";
    QTest::newRow("rate not a number") << QStringList {pty, "--rate", "fast"} << 2 << "--rate";
    QTest::newRow("levels two values") << QStringList {pty, "--levels", "1,2"} << 2 << "--levels";
    QTest::newRow("levels not a number") << QStringList {pty, "--levels", "loud"} << 2 << "--levels";
    QTest::newRow("levels nan") << QStringList {pty, "--levels", "nan"} << 2 << "--levels";
    QTest::newRow("levels below floor") << QStringList {pty, "--levels", "-60"} << 2 << "--levels";
    QTest::newRow("levels empty field") << QStringList {pty, "--levels", "0,0,,0,0,0"} << 2 << "--levels";
    QTest::newRow("unknown option") << QStringList {pty, "--bogus"} << 2 << "bogus";
    QTest::newRow("stray argument") << QStringList {pty, "extra"} << 2 << "extra";
    QTest::newRow("no output") << QStringList {"--levels", "0"} << 2 << "choose an output";
    QTest::newRow("two outputs") << QStringList {pty, "--udp", "127.0.0.1:9"} << 2 << "only one output";
    QTest::newRow("two sources") << QStringList {pty, "--pattern", "--levels", "0"} << 2 << "only one level source";
    QTest::newRow("fullscale without wav") << QStringList {pty, "--fullscale-db", "9"} << 2 << "--wav";
    QTest::newRow("count zero") << QStringList {pty, "--count", "0"} << 2 << "--count";
    QTest::newRow("udp without port") << QStringList {"--udp", "127.0.0.1"} << 2 << "HOST:PORT";
    QTest::newRow("udp port zero") << QStringList {"--udp", "127.0.0.1:0"} << 2 << "HOST:PORT";
    QTest::newRow("fullscale out of range") << QStringList {pty, "--wav", "x.wav", "--fullscale-db", "99"} << 2 << "--fullscale-db";
    QTest::newRow("wav missing") << QStringList {pty, "--wav", "/nonexistent/x.wav"} << 1 << "cannot read";
    QTest::newRow("serial missing") << QStringList {"--serial", "/nonexistent/ttyX"} << 1 << "cannot open";
}

void TestSim::commandLineErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run run = runSim(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith(QStringLiteral("levmark-sim: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
}

void TestSim::helpNamesEveryOption()
{
    const Run run = runSim({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    for (const char *option : {"--serial", "--pty", "--udp", "--rate", "--count", "--pattern", "--levels",
                               "--wav", "--fullscale-db", "--loop", "--help"})
        QVERIFY2(run.out.contains(QLatin1String(option)), option);
}

void TestSim::ptyEndToEnd()
{
    QProcess sim;
    sim.start(QStringLiteral(LEVMARK_SIM_PATH), {"--pty", "--levels", "0", "--count", "20", "--rate", "100"});
    QVERIFY(sim.waitForStarted());
    QByteArray line;
    while (!line.contains('\n') && sim.waitForReadyRead(30000))
        line += sim.readAllStandardOutput();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^levmark-sim: pseudo-terminal (/dev/\\S+)\n$")).match(QString::fromLocal8Bit(line));
    QVERIFY2(match.hasMatch(), line.constData());

    QSerialPort port;
    port.setPortName(match.captured(1));
    QVERIFY2(port.open(QIODevice::ReadOnly), qPrintable(port.errorString()));
    QByteArray received;
    while (received.size() < 20 * kFrameSize && port.waitForReadyRead(10000))
        received += port.readAll();
    port.close();
    QVERIFY(sim.waitForFinished(30000));
    QCOMPARE(sim.exitCode(), 0);

    QCOMPARE(received.size(), 20 * kFrameSize);
    for (int i = 0; i < 20; ++i) {
        Levels levels;
        QVERIFY2(decodeFrame(received.mid(i * kFrameSize, kFrameSize), &levels), received.toHex(' ').constData());
        QCOMPARE(counts(levels), counts(allAt(0.0)));
    }
}

void TestSim::udpEndToEnd_data()
{
    QTest::addColumn<QStringList>("source");
    QTest::addColumn<Levels>("expected");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("constant levels") << QStringList {"--levels", "-50,-10,0,5,10,15.535", "--rate", "200"}
                                     << Levels {-50.0, -10.0, 0.0, 5.0, 10.0, 15.535} << 0.0;
    // Frames of 100 ms: the integrator has settled within the first one.
    QTest::newRow("stereo sound file") << QStringList {"--wav", "stereo.wav", "--fullscale-db", "6", "--rate", "10"}
                                       << Levels {0.0, -kInf, 0.0, -kInf, 0.0, -kInf} << 0.5;
}

void TestSim::udpEndToEnd()
{
    QFETCH(QStringList, source);
    QFETCH(Levels, expected);
    QFETCH(double, tolerance);
    QTemporaryDir dir;
    QVERIFY(writeWav(dir.filePath(QStringLiteral("stereo.wav")), {0.5, 0.0}, 48000, 2.0));
    for (QString &argument : source) {
        if (argument.endsWith(QLatin1String(".wav")))
            argument = dir.filePath(argument);
    }

    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    const QString target = QStringLiteral("127.0.0.1:%1").arg(receiver.localPort());
    const Run run = runSim(QStringList {"--udp", target, "--count", "5"} + source);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));

    int datagrams = 0;
    while (receiver.hasPendingDatagrams()) {
        QByteArray datagram(int(receiver.pendingDatagramSize()), '\0');
        QHostAddress sender;
        receiver.readDatagram(datagram.data(), datagram.size(), &sender);
        QCOMPARE(datagram.size(), kFrameSize);
        QVERIFY(sender.isLoopback());
        Levels levels;
        QVERIFY(decodeFrame(datagram, &levels));
        for (int k = 0; k < kMeterCount; ++k) {
            const int difference = std::abs(encodeLevel(levels[k]) - encodeLevel(expected[k]));
            QVERIFY2(difference <= tolerance * 1000,
                     qPrintable(QStringLiteral("frame %1, meter %2: %3 dB").arg(datagrams).arg(k).arg(levels[k])));
        }
        ++datagrams;
    }
    QCOMPARE(datagrams, 5);
}

void TestSim::stopSignalEndsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestSim::stopSignalEndsCleanly()
{
    QFETCH(int, signal);
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    QProcess sim;
    sim.start(QStringLiteral(LEVMARK_SIM_PATH), {"--udp", QStringLiteral("127.0.0.1:%1").arg(receiver.localPort())});
    QVERIFY(sim.waitForStarted());
    // Running for sure once the first frame is here.
    QVERIFY(receiver.waitForReadyRead(30000));
    QCOMPARE(::kill(pid_t(sim.processId()), signal), 0);
    QVERIFY(sim.waitForFinished(30000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY2(sim.readAllStandardError().isEmpty(), "no complaint on stderr");
}

// --wav opens the bytes given, and names them escaped.
void TestSim::wavNameThatIsNotUtf8()
{
    QTemporaryDir dir;
    QVERIFY(writeWav(dir.filePath(QStringLiteral("stereo.wav")), {0.5, 0.0}, 48000, 1.0));
    const QString raw = dir.filePath(QStringLiteral("tone-\u00ff.wav")); // the byte FF
    QVERIFY(renameToBytes(dir.filePath(QStringLiteral("stereo.wav")), raw));

    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    const QString target = QStringLiteral("127.0.0.1:%1").arg(receiver.localPort());
    const Run played = runProgramWithBytes(QStringLiteral(LEVMARK_SIM_PATH),
                                           {"--udp", target, "--count", "2", "--rate", "10", "--wav", raw});
    QVERIFY(removeBytesName(raw));
    QVERIFY2(played.exitCode == 0 && played.err.isEmpty(), qPrintable(describe(played)));
    QVERIFY(receiver.hasPendingDatagrams());

    const Run missing = runProgramWithBytes(QStringLiteral(LEVMARK_SIM_PATH),
                                            {"--udp", target, "--wav", dir.filePath(QStringLiteral("gone-\u00fe\u001b.wav"))});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.contains(QStringLiteral("gone-\\xfe\\x1b.wav: no such file")), qPrintable(describe(missing)));
}

LEVMARK_TEST_MAIN(TestSim)

#include "tst_sim.moc"
