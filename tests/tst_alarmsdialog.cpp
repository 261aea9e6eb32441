#include "calarmsdialog.h"
#include "guardsettings.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Closes every warning box that comes up while it lives, noting what it said.
class WarningCatcher : public QObject
{
public:
    WarningCatcher()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            ++count;
            text = box->text();
            icon = box->icon();
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
        });
        poll.start(0);
    }

    int count = 0;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

private:
    QTimer poll;
};

template<class T>
T *part(QWidget &dialog, const QString &name)
{
    T *widget = dialog.findChild<T *>(name);
    if (!widget)
        qFatal("no %s in the dialog", qPrintable(name));
    return widget;
}

QString text(QWidget &dialog, const QString &name)
{
    return part<QLineEdit>(dialog, name)->text();
}

void type(QWidget &dialog, const QString &name, const QString &value)
{
    part<QLineEdit>(dialog, name)->setText(value);
}

void pressOk(QWidget &dialog)
{
    part<QPushButton>(dialog, QStringLiteral("pushButton_ok"))->click();
}

// A record unlike the defaults in every field.
GuardSettings unusual()
{
    GuardSettings s;
    s.silence[GuardPair::Prog] = {false, -30.0, 20000, 5000};
    s.silence[GuardPair::Sub] = {true, -45.5, 1000, 0};
    s.silence[GuardPair::Crm] = {true, -20.0, 3600000, 600000};
    s.overloadThresholddB = -3.0;
    s.peakHold = true;
    s.peakHoldMs = 1500;
    s.peakHoldUntilReset = false;
    s.alarmProgram = QStringLiteral("/bin/echo");
    s.alarmArguments = QStringList{QStringLiteral("--tag"), QStringLiteral("studio 1")};
    return s;
}

} // namespace

Q_DECLARE_METATYPE(GuardSettings)

class TestAlarmsDialog : public QObject
{
    Q_OBJECT

private slots:
    void commandLineRoundTrip_data();
    void commandLineRoundTrip();
    void typedCommandLines_data();
    void typedCommandLines();
    void showsTheSettings();
    void refusesBadValues_data();
    void refusesBadValues();
    void savesGoodValues();
    void unusedPeakTimeIsKept();
    void cancelChangesNothing();
};

void TestAlarmsDialog::commandLineRoundTrip_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("plain") << "logger" << QStringList{"-t", "levmark"};
    QTest::newRow("no arguments") << "/usr/local/bin/on-air-alarm" << QStringList{};
    QTest::newRow("blank in the program") << "/opt/my tools/alarm" << QStringList{"x"};
    QTest::newRow("blank in an argument") << "curl" << QStringList{"-d", "studio one", "http://10.0.0.5/alarm"};
    QTest::newRow("quotes") << "echo" << QStringList{"say \"hi\"", "\"", "a\"b", "x\""};
    QTest::newRow("tab and non-ASCII") << "echo" << QStringList{"a\tb", "Größe"};
}

// What the dialog shows splits back into the very words it was given.
void TestAlarmsDialog::commandLineRoundTrip()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    const QString line = CAlarmsDialog::commandLine(program, arguments);
    QCOMPARE(CAlarmsDialog::splitCommandLine(line), QStringList(program) + arguments);
}

void TestAlarmsDialog::typedCommandLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");

    QTest::newRow("words") << "logger -t levmark" << QStringList{"logger", "-t", "levmark"};
    QTest::newRow("extra blanks") << "  logger   -t  levmark " << QStringList{"logger", "-t", "levmark"};
    QTest::newRow("quoted") << "\"/opt/my tools/alarm\" --room \"Studio 2\""
                            << QStringList{"/opt/my tools/alarm", "--room", "Studio 2"};
    // Shell syntax means nothing: it is handed over as it stands.
    QTest::newRow("no shell") << "echo $HOME; rm -rf / | cat" << QStringList{"echo", "$HOME;", "rm", "-rf", "/", "|", "cat"};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestAlarmsDialog::typedCommandLines()
{
    QFETCH(QString, line);
    QFETCH(QStringList, words);

    QCOMPARE(CAlarmsDialog::splitCommandLine(line), words);
}

void TestAlarmsDialog::showsTheSettings()
{
    GuardSettings settings = unusual();
    CAlarmsDialog dialog(nullptr, &settings);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Alarms and Display"));
    QVERIFY(!part<QCheckBox>(dialog, "checkBox_prog_watch")->isChecked());
    QVERIFY(part<QCheckBox>(dialog, "checkBox_sub_watch")->isChecked());
    QCOMPARE(text(dialog, "lineEdit_prog_threshold"), QStringLiteral("-30"));
    QCOMPARE(text(dialog, "lineEdit_sub_threshold"), QStringLiteral("-45.5"));
    QCOMPARE(text(dialog, "lineEdit_prog_hold"), QStringLiteral("20"));
    QCOMPARE(text(dialog, "lineEdit_sub_recovery"), QStringLiteral("0"));
    QCOMPARE(text(dialog, "lineEdit_crm_hold"), QStringLiteral("3600"));
    QCOMPARE(text(dialog, "lineEdit_overload_threshold"), QStringLiteral("-3"));
    QVERIFY(part<QCheckBox>(dialog, "checkBox_peak_hold")->isChecked());
    QCOMPARE(text(dialog, "lineEdit_peak_hold_time"), QStringLiteral("1.5"));
    QCOMPARE(text(dialog, "lineEdit_alarm_command"), QStringLiteral("/bin/echo --tag \"studio 1\""));

    // Defaults without a record.
    CAlarmsDialog fresh(nullptr, nullptr);
    QVERIFY(part<QCheckBox>(fresh, "checkBox_prog_watch")->isChecked());
    QVERIFY(!part<QCheckBox>(fresh, "checkBox_crm_watch")->isChecked());
    QCOMPARE(text(fresh, "lineEdit_crm_threshold"), QStringLiteral("-40"));
    QCOMPARE(text(fresh, "lineEdit_prog_hold"), QStringLiteral("10"));
    QCOMPARE(text(fresh, "lineEdit_prog_recovery"), QStringLiteral("2"));
    QCOMPARE(text(fresh, "lineEdit_overload_threshold"), QStringLiteral("0"));
    QVERIFY(!part<QCheckBox>(fresh, "checkBox_peak_hold")->isChecked());
    // The time is for a peak hold that is on and not held until reset.
    QVERIFY(!part<QLineEdit>(fresh, "lineEdit_peak_hold_time")->isEnabled());
    QCOMPARE(text(fresh, "lineEdit_alarm_command"), QString());
}

void TestAlarmsDialog::refusesBadValues_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("says");

    QTest::newRow("threshold not a number") << "lineEdit_prog_threshold" << "loud" << "silence threshold of Prog";
    QTest::newRow("threshold empty") << "lineEdit_sub_threshold" << "" << "silence threshold of Sub";
    QTest::newRow("threshold below the scale") << "lineEdit_crm_threshold" << "-50" << "silence threshold of CRM";
    QTest::newRow("threshold above 0 dB") << "lineEdit_prog_threshold" << "3" << "silence threshold of Prog";
    QTest::newRow("hold too short") << "lineEdit_sub_hold" << "0.5" << "hold time of Sub";
    QTest::newRow("hold over an hour") << "lineEdit_crm_hold" << "3601" << "hold time of CRM";
    QTest::newRow("hold beyond any number") << "lineEdit_prog_hold" << "1e300" << "hold time of Prog";
    QTest::newRow("hold not finite") << "lineEdit_prog_hold" << "inf" << "hold time of Prog";
    QTest::newRow("recovery negative") << "lineEdit_prog_recovery" << "-1" << "recovery time of Prog";
    QTest::newRow("overload above the scale") << "lineEdit_overload_threshold" << "6" << "overload threshold";
    QTest::newRow("overload not a number") << "lineEdit_overload_threshold" << "0 dB" << "overload threshold";
    QTest::newRow("peak time too short") << "lineEdit_peak_hold_time" << "0.2" << "peak hold time";
    QTest::newRow("peak time too long") << "lineEdit_peak_hold_time" << "61" << "peak hold time";
    QTest::newRow("program missing") << "lineEdit_alarm_command" << "/nonexistent/alarm on" << "cannot be found";
    QTest::newRow("program relative") << "lineEdit_alarm_command" << "bin/alarm" << "full path";
    QTest::newRow("program not executable") << "lineEdit_alarm_command" << "%dir%/notes.txt" << "not executable";
}

// One clear error box, the dialog stays open, and the record is as it was.
void TestAlarmsDialog::refusesBadValues()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, says);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    QVERIFY(notes.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    value.replace(QStringLiteral("%dir%"), dir.path());

    GuardSettings settings = unusual();
    CAlarmsDialog original(nullptr, &settings);
    CAlarmsDialog dialog(nullptr, &settings);
    dialog.show();
    type(dialog, field, value);
    WarningCatcher warnings;
    pressOk(dialog);
    QCOMPARE(warnings.count, 1);
    QCOMPARE(warnings.icon, QMessageBox::Warning);
    QVERIFY2(warnings.text.contains(says), qPrintable(warnings.text));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(settings == unusual());

    // Mended, the same dialog saves.
    type(dialog, field, text(original, field));
    pressOk(dialog);
    QCOMPARE(warnings.count, 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(settings == unusual());
}

void TestAlarmsDialog::savesGoodValues()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("on air alarm"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    GuardSettings settings;
    CAlarmsDialog dialog(nullptr, &settings);
    part<QCheckBox>(dialog, "checkBox_prog_watch")->setChecked(false);
    part<QCheckBox>(dialog, "checkBox_crm_watch")->setChecked(true);
    type(dialog, "lineEdit_crm_threshold", " -35,5 ");
    type(dialog, "lineEdit_crm_hold", "30");
    type(dialog, "lineEdit_crm_recovery", "0.25");
    type(dialog, "lineEdit_sub_hold", "1");
    type(dialog, "lineEdit_overload_threshold", "-1");
    part<QCheckBox>(dialog, "checkBox_peak_hold")->setChecked(true);
    QVERIFY(part<QLineEdit>(dialog, "lineEdit_peak_hold_time")->isEnabled());
    type(dialog, "lineEdit_peak_hold_time", "0.5");
    type(dialog, "lineEdit_alarm_command", QStringLiteral("\"%1\" --room \"Studio 2\"").arg(script));
    WarningCatcher warnings;
    pressOk(dialog);
    QCOMPARE(warnings.count, 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    GuardSettings expected;
    expected.silence[GuardPair::Prog].watch = false;
    expected.silence[GuardPair::Crm] = {true, -35.5, 30000, 250};
    expected.silence[GuardPair::Sub].holdMs = 1000;
    expected.overloadThresholddB = -1;
    expected.peakHold = true;
    expected.peakHoldMs = 500;
    expected.alarmProgram = script;
    expected.alarmArguments = QStringList{QStringLiteral("--room"), QStringLiteral("Studio 2")};
    QVERIFY(settings == expected);
}

void TestAlarmsDialog::unusedPeakTimeIsKept()
{
    GuardSettings settings = unusual();
    CAlarmsDialog dialog(nullptr, &settings);
    auto *untilReset = part<QCheckBox>(dialog, "checkBox_peak_hold_until_reset");
    untilReset->setChecked(true);
    QVERIFY(!part<QLineEdit>(dialog, "lineEdit_peak_hold_time")->isEnabled());
    type(dialog, "lineEdit_peak_hold_time", "nonsense");
    WarningCatcher warnings;
    pressOk(dialog);
    QCOMPARE(warnings.count, 0);
    GuardSettings expected = unusual();
    expected.peakHoldUntilReset = true;
    QVERIFY(settings == expected);
}

void TestAlarmsDialog::cancelChangesNothing()
{
    GuardSettings settings = unusual();
    CAlarmsDialog dialog(nullptr, &settings);
    dialog.show();
    type(dialog, "lineEdit_prog_threshold", "-10");
    part<QCheckBox>(dialog, "checkBox_peak_hold")->setChecked(false);
    part<QPushButton>(dialog, "pushButton_cancel")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QVERIFY(settings == unusual());
}

LEVMARK_TEST_MAIN(TestAlarmsDialog)
#include "tst_alarmsdialog.moc"
