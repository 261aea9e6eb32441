#include "audiodialog.h"
#include "ccommdialog.h"
#include "linksettings.h"
#include "audiosettings.h"
#include "guardmodel.h"
#include "jackinput.h"
#include "loudnessreadout.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSettings>

// Which pairs are metered from audio and how, as stored, chosen in the dialog and
// judged by the guard; and how the loudness readout reads against its target.
class TestAudioSettings : public QObject
{
    Q_OBJECT

private slots:
    void storedValues_data();
    void storedValues();
    void writtenAreReadBack();
    void dialogWritesTheRecords();
    void communicationDialogLeadsToIt();
    void dialogNamesThePresetOfTheTarget_data();
    void dialogNamesThePresetOfTheTarget();
    void storedPortNamesAreBounded_data();
    void storedPortNamesAreBounded();
    void truePeakLightsAnAudioPairsLamp_data();
    void truePeakLightsAnAudioPairsLamp();
    void zones_data();
    void zones();
};

void TestAudioSettings::storedValues_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<bool>("progAudio");
    QTest::addColumn<double>("alignment");
    QTest::addColumn<int>("loudnessPair");
    QTest::addColumn<double>("target");
    QTest::addColumn<bool>("hourly");

    QTest::newRow("nothing stored: the console, as always") << QVariantMap() << false << -9.0 << 0 << -23.0 << false;
    QTest::newRow("as the dialog writes")
        << QVariantMap{{"prog_source", "audio"}, {"audio_alignment", "-18"}, {"loudness_pair", "crm"},
                       {"loudness_target", "-24"}, {"loudness_hourly_reset", "true"}}
        << true << -18.0 << 2 << -24.0 << true;
    QTest::newRow("hand edits that cannot be used take the defaults")
        << QVariantMap{{"prog_source", "microphone"}, {"audio_alignment", "+3"}, {"loudness_pair", "studio"},
                       {"loudness_target", "nan"}, {"loudness_hourly_reset", "often"}}
        << false << -9.0 << 0 << -23.0 << false;
    QTest::newRow("case and blanks") << QVariantMap{{"prog_source", " Audio "}, {"loudness_pair", "SUB"}} << true
                                     << -9.0 << 1 << -23.0 << false;
}

void TestAudioSettings::storedValues()
{
    QFETCH(QVariantMap, stored);
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("levmark.conf")), QSettings::IniFormat);
    for (auto it = stored.begin(); it != stored.end(); ++it)
        settings.setValue(it.key(), it.value());
    const AudioSettings audio = readAudioSettings(settings);
    QTEST(audio.isAudio(0), "progAudio");
    QVERIFY(!audio.isAudio(1) && !audio.isAudio(2));
    QTEST(audio.alignmentdBFS, "alignment");
    QTEST(audio.loudnessPair, "loudnessPair");
    QTEST(audio.targetLufs, "target");
    QTEST(audio.hourlyReset, "hourly");
}

void TestAudioSettings::writtenAreReadBack()
{
    AudioSettings audio;
    audio.sources = {AudioSettings::Source::Console, AudioSettings::Source::Audio, AudioSettings::Source::Audio};
    audio.connections = {QString(), QString(), QStringLiteral("system:capture_1"), QStringLiteral("system:capture_2"),
                         QStringLiteral("desk:out 3"), QStringLiteral("desk:out 4")};
    audio.alignmentdBFS = -12.5;
    audio.loudnessPair = 1;
    audio.targetLufs = -16.0;
    audio.hourlyReset = true;
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("levmark.conf"));
    {
        QSettings settings(file, QSettings::IniFormat);
        writeAudioSettings(settings, audio);
    }
    QSettings settings(file, QSettings::IniFormat);
    QVERIFY(readAudioSettings(settings) == audio);
    QCOMPARE(settings.value(QStringLiteral("sub_left_port")).toString(), QStringLiteral("system:capture_1"));
    QCOMPARE(settings.value(QStringLiteral("loudness_pair")).toString(), QStringLiteral("sub"));
}

void TestAudioSettings::dialogWritesTheRecords()
{
    AudioSettings audio;
    double truePeak = -1.0;
    CAudioDialog dialog(nullptr, &audio, &truePeak);
    dialog.findChild<QComboBox *>(QStringLiteral("source_crm"))->setCurrentIndex(1);
    dialog.findChild<QLineEdit *>(QStringLiteral("crm_left"))->setText(QStringLiteral(" system:capture_1 "));
    dialog.findChild<QDoubleSpinBox *>(QStringLiteral("target"))->setValue(-16.0);
    dialog.findChild<QComboBox *>(QStringLiteral("loudnessPair"))->setCurrentIndex(2);
    // Bounded as typed: beyond the range is held at its end.
    dialog.findChild<QDoubleSpinBox *>(QStringLiteral("truePeak"))->setValue(-50.0);
    dialog.findChild<QCheckBox *>(QStringLiteral("hourlyReset"))->setChecked(true);

    dialog.reject();
    QVERIFY(audio == AudioSettings());
    QCOMPARE(truePeak, -1.0);

    dialog.accept();
    QVERIFY(audio.isAudio(2) && !audio.isAudio(0));
    QCOMPARE(audio.connections[4], QStringLiteral("system:capture_1"));
    QCOMPARE(audio.targetLufs, -16.0);
    QCOMPARE(audio.loudnessPair, 2);
    QVERIFY(audio.hourlyReset);
    QCOMPARE(truePeak, GuardSettings::MinTruePeakOverloaddBTP);
}

void TestAudioSettings::dialogNamesThePresetOfTheTarget_data()
{
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("the default, -23 (regression: shown as Other)") << -23.0 << "EBU R128 (-23)";
    QTest::newRow("ATSC A/85") << -24.0 << "ATSC A/85 (-24)";
    QTest::newRow("streaming") << -16.0 << "Streaming (-16)";
    QTest::newRow("a house's own") << -20.5 << "Other";
}

void TestAudioSettings::dialogNamesThePresetOfTheTarget()
{
    QFETCH(double, stored);
    QFETCH(QString, shown);
    AudioSettings audio;
    audio.targetLufs = stored;
    double truePeak = -1.0;
    CAudioDialog dialog(nullptr, &audio, &truePeak);
    auto *preset = dialog.findChild<QComboBox *>(QStringLiteral("targetPreset"));
    QCOMPARE(preset->currentText(), shown);
    // Typed, the target names its preset as well.
    dialog.findChild<QDoubleSpinBox *>(QStringLiteral("target"))->setValue(-24.0);
    QCOMPARE(preset->currentText(), QStringLiteral("ATSC A/85 (-24)"));
    dialog.findChild<QDoubleSpinBox *>(QStringLiteral("target"))->setValue(-25.0);
    QCOMPARE(preset->currentText(), QStringLiteral("Other"));
}

void TestAudioSettings::storedPortNamesAreBounded_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("a port") << "system:capture_1" << true;
    QTest::newRow("as long as JACK takes") << QString(JackInput::longestPortName(), QLatin1Char('p')) << true;
    QTest::newRow("100 KB (regression: 100 KB log lines)") << QString(100000, QLatin1Char('p')) << false;
    QTest::newRow("one byte too long in UTF-8")
        << QString(JackInput::longestPortName() - 1, QLatin1Char('p')) + QChar(0xE9) << false;
    QTest::newRow("a control character") << "system:capture_1\x1b[2J" << false;
}

// A name no JACK port can have is not used, and the warning that says so stays one short line.
void TestAudioSettings::storedPortNamesAreBounded()
{
    QFETCH(QString, stored);
    QFETCH(bool, kept);
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("levmark.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("prog_left_port"), stored);
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Setting prog_left_port=\"[^\\x00-\\x1f]{1,81}\" ignored: "
                                                               "no JACK port is named so")));
    const AudioSettings audio = readAudioSettings(settings);
    QCOMPARE(audio.connections[0], kept ? stored : QString());
}

void TestAudioSettings::communicationDialogLeadsToIt()
{
    LinkSettings link;
    CCommDialog dialog(nullptr, &link, {}, {});
    QSignalSpy asked(&dialog, &CCommDialog::audioInputRequested);
    auto *button = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_audio"));
    QVERIFY(button);
    // Inside the dialog, clear of OK and Cancel.
    QVERIFY(dialog.rect().contains(button->geometry()));
    QVERIFY(!button->geometry().intersects(dialog.findChild<QPushButton *>(QStringLiteral("pushButton_ok"))->geometry()));
    button->click();
    QCOMPARE(asked.count(), 1);
}

void TestAudioSettings::truePeakLightsAnAudioPairsLamp_data()
{
    QTest::addColumn<bool>("audioPair");
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("truePeak");
    QTest::addColumn<bool>("latched");
    QTest::addColumn<QString>("detail");

    // Threshold 0 dB on the meters, -1 dBTP for true peaks.
    QTest::newRow("console pair over its level threshold") << false << 1.0 << 0.5 << true << "+1.0 dB at or above 0.0 dB";
    QTest::newRow("console pair: a true peak is not its measure") << false << -5.0 << 0.5 << false << "";
    QTest::newRow("audio pair: a true peak at the threshold") << true << -5.0 << -1.0 << true
                                                              << "-1.0 dBTP at or above -1.0 dBTP";
    QTest::newRow("audio pair: the meter over, the true peak under") << true << 3.0 << -1.5 << false << "";
}

void TestAudioSettings::truePeakLightsAnAudioPairsLamp()
{
    QFETCH(bool, audioPair);
    QFETCH(double, level);
    QFETCH(double, truePeak);
    GuardSettings settings;
    settings.truePeakPairs[GuardPair::Sub] = audioPair;
    GuardModel model(settings, 0);
    GuardTruePeaks peaks;
    if (audioPair)
        peaks[GuardPair::Sub] = truePeak;
    const QVector<GuardEvent> events = model.feedLevels(100, {-50, -50, level, level, -50, -50}, peaks);
    QTEST(model.pairState(GuardPair::Sub).overloadLatched, "latched");
    QString detail;
    for (const GuardEvent &event : events) {
        if (event.kind == GuardEvent::OverloadLatched)
            detail = event.detail;
    }
    QTEST(detail, "detail");
    // A feed without the audio's true peaks (a console frame) neither lights nor darkens it.
    model.feedLevels(200, {-50, -50, level, level, -50, -50});
    QTEST(model.pairState(GuardPair::Sub).overloadLatched, "latched");
}

void TestAudioSettings::zones_data()
{
    QTest::addColumn<double>("lufs");
    QTest::addColumn<int>("zone");
    QTest::addColumn<QString>("mark");

    // Against -23 LUFS: within 1 LU either way, above, below; marked, not only coloured.
    QTest::newRow("on target") << -23.0 << int(LoudnessZone::Within) << "";
    QTest::newRow("1 LU above, still within") << -22.0 << int(LoudnessZone::Within) << "";
    QTest::newRow("1 LU below, still within") << -24.0 << int(LoudnessZone::Within) << "";
    QTest::newRow("above") << -21.9 << int(LoudnessZone::Above) << "\u25B2";
    QTest::newRow("below") << -24.1 << int(LoudnessZone::Below) << "\u25BC";
    QTest::newRow("nothing measured yet") << -HUGE_VAL << int(LoudnessZone::Unknown) << "";
}

void TestAudioSettings::zones()
{
    QFETCH(double, lufs);
    const LoudnessZone zone = loudnessZone(lufs, -23.0);
    QTEST(int(zone), "zone");
    QTEST(loudnessZoneMark(zone), "mark");
}

LEVMARK_TEST_MAIN(TestAudioSettings)
#include "tst_audiosettings.moc"
