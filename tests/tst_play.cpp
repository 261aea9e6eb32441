#include "testsupport.h"

#include "jackserver.h"
#include "programrun.h"

#include <sndfile.h>

#include <cmath>
#include <vector>

// levmark-play as a user runs it, into a JACK dummy server of the test's own: what it
// refuses and how it says so, and file names that are not UTF-8.

namespace {

constexpr int ServerRate = 48000;

bool writeWav(const QString &path, int rate, double seconds)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const sf_count_t frames = sf_count_t(seconds * rate);
    std::vector<float> data(size_t(frames) * 2);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = float(0.1 * std::sin(2.0 * M_PI * 1000.0 * double(i / 2) / rate));
    const bool ok = sf_writef_float(file, data.data(), frames) == frames;
    sf_close(file);
    return ok;
}

} // namespace

class TestPlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void playsANameThatIsNotUtf8();

private:
    QString path(const char *name) const { return folder.filePath(QLatin1String(name)); }
    QTemporaryDir folder;
    JackServer server{QStringLiteral("levmark-tst-play-%1").arg(QCoreApplication::applicationPid())};
    bool serverUp = false;
};

void TestPlay::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(writeWav(path("empty.wav"), ServerRate, 0.0));
    QVERIFY(writeWav(path("cd.wav"), 44100, 0.2));
    QVERIFY(writeWav(path("tone.wav"), ServerRate, 0.2));
    serverUp = !JackServer::program().isEmpty() && server.start(ServerRate, 1024);
}

void TestPlay::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("needsServer");
    QTest::addColumn<QString>("mentions");

    // With the server there, a loop over nothing would spin on and never end.
    QTest::newRow("no frames, looped") << QStringList{QStringLiteral("--loop"), path("empty.wav")} << false
                                       << QStringLiteral("no frames");
    QTest::newRow("no frames") << QStringList{path("empty.wav")} << false << QStringLiteral("no frames");
    QTest::newRow("another rate: no resampling") << QStringList{path("cd.wav")} << true
                                                 << QStringLiteral("44100 Hz, the JACK server at 48000 Hz; "
                                                                   "levmark-play does not resample");
    QTest::newRow("a folder") << QStringList{folder.path()} << false << QStringLiteral("a folder, not a sound file");
    QTest::newRow("missing, named in bytes") << QStringList{folder.filePath(QStringLiteral("gone-\u00fe.wav"))} << false
                                             << QStringLiteral("gone-\\xfe.wav: no such file");
}

void TestPlay::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, needsServer);
    QFETCH(QString, mentions);
    if (needsServer && !serverUp)
        QSKIP("no JACK dummy server here (scripts/install-deps.sh --test installs jackd2)");
    const ProgramRun run = runProgramWithBytes(QStringLiteral(LEVMARK_PLAY_PATH), arguments, 30000);
    QVERIFY2(run.exitCode == 1 && run.err.contains(mentions), qPrintable(describe(run)));
}

void TestPlay::playsANameThatIsNotUtf8()
{
    if (!serverUp)
        QSKIP("no JACK dummy server here (scripts/install-deps.sh --test installs jackd2)");
    const QString raw = folder.filePath(QStringLiteral("tone-\u00ff.wav")); // the byte FF
    QVERIFY(renameToBytes(path("tone.wav"), raw));
    const ProgramRun run = runProgramWithBytes(QStringLiteral(LEVMARK_PLAY_PATH), {raw});
    QVERIFY(removeBytesName(raw));
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), qPrintable(describe(run)));
}

LEVMARK_TEST_MAIN(TestPlay)
#include "tst_play.moc"
