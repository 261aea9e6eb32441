#include "calarmsdialog.h"

#include "guardsettings.h"
#include "ui_alarmsdialogform.h"

#include <QMessageBox>
#include <QProcess>

#include <cmath>
#include <limits>

namespace {

// Numbers are shown and stored with a point, whatever the window's locale; a comma
// typed out of habit is read as one.
QString numberText(double value)
{
    return QString::number(value, 'g', 10);
}

QString secondsText(int ms)
{
    return numberText(ms / 1000.0);
}

int secondsToMs(double seconds)
{
    // Beyond any range the record accepts, so the range check names the entry.
    if (!(std::fabs(seconds) < 1e9))
        return seconds < 0 ? -1 : std::numeric_limits<int>::max();
    return int(std::lround(seconds * 1000.0));
}

} // namespace

CAlarmsDialog::CAlarmsDialog(QWidget *parent, GuardSettings *settings)
    : QDialog(parent), ui(new Ui::AlarmsDialogForm), guardSettings(settings)
{
    ui->setupUi(this);
    showSettings(guardSettings ? *guardSettings : GuardSettings());
}

CAlarmsDialog::~CAlarmsDialog()
{
    delete ui;
}

QString CAlarmsDialog::commandLine(const QString &program, const QStringList &arguments)
{
    QStringList words;
    for (const QString &word : QStringList(program) + arguments) {
        bool plain = !word.isEmpty() && !word.contains(QLatin1Char('"'));
        for (const QChar c : word)
            plain = plain && !c.isSpace();
        if (plain) {
            words.append(word);
            continue;
        }
        QString quoted = word;
        quoted.replace(QLatin1String("\""), QLatin1String("\"\"\""));
        words.append(QLatin1Char('"') + quoted + QLatin1Char('"'));
    }
    return words.join(QLatin1Char(' '));
}

QStringList CAlarmsDialog::splitCommandLine(const QString &line)
{
    return QProcess::splitCommand(line);
}

std::array<CAlarmsDialog::SilenceRow, GuardPair::Count> CAlarmsDialog::silenceRows() const
{
    return {{
        {ui->checkBox_prog_watch, ui->lineEdit_prog_threshold, ui->lineEdit_prog_hold, ui->lineEdit_prog_recovery},
        {ui->checkBox_sub_watch, ui->lineEdit_sub_threshold, ui->lineEdit_sub_hold, ui->lineEdit_sub_recovery},
        {ui->checkBox_crm_watch, ui->lineEdit_crm_threshold, ui->lineEdit_crm_hold, ui->lineEdit_crm_recovery},
    }};
}

void CAlarmsDialog::showSettings(const GuardSettings &guard)
{
    const auto rows = silenceRows();
    for (int pair = 0; pair < GuardPair::Count; ++pair) {
        const GuardSettings::Silence &silence = guard.silence[size_t(pair)];
        rows[size_t(pair)].watch->setChecked(silence.watch);
        rows[size_t(pair)].threshold->setText(numberText(silence.thresholddB));
        rows[size_t(pair)].hold->setText(secondsText(silence.holdMs));
        rows[size_t(pair)].recovery->setText(secondsText(silence.recoveryMs));
    }
    ui->lineEdit_overload_threshold->setText(numberText(guard.overloadThresholddB));
    ui->checkBox_peak_hold->setChecked(guard.peakHold);
    ui->lineEdit_peak_hold_time->setText(secondsText(guard.peakHoldMs));
    ui->checkBox_peak_hold_until_reset->setChecked(guard.peakHoldUntilReset);
    ui->lineEdit_alarm_command->setText(guard.alarmProgram.isEmpty()
                                            ? QString()
                                            : commandLine(guard.alarmProgram, guard.alarmArguments));
    // The toggled signals fire only on a change, so apply the current state once.
    on_checkBox_peak_hold_toggled(ui->checkBox_peak_hold->isChecked());
}

void CAlarmsDialog::on_checkBox_peak_hold_toggled(bool)
{
    const bool shown = ui->checkBox_peak_hold->isChecked();
    ui->checkBox_peak_hold_until_reset->setEnabled(shown);
    on_checkBox_peak_hold_until_reset_toggled(ui->checkBox_peak_hold_until_reset->isChecked());
}

void CAlarmsDialog::on_checkBox_peak_hold_until_reset_toggled(bool)
{
    // A peak held until reset has no time; the time is kept for when it is switched back.
    const bool timed = ui->checkBox_peak_hold->isChecked() && !ui->checkBox_peak_hold_until_reset->isChecked();
    ui->lineEdit_peak_hold_time->setEnabled(timed);
    ui->label_peak_hold_time->setEnabled(timed);
}

void CAlarmsDialog::refuse(QLineEdit *edit, const QString &problem)
{
    QMessageBox::warning(this, tr("Alarms and Display"), problem);
    if (edit) {
        edit->setFocus();
        edit->selectAll();
    }
}

bool CAlarmsDialog::readNumber(QLineEdit *edit, const QString &what, double &value)
{
    QString text = edit->text().trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    value = text.toDouble(&ok);
    if (ok && std::isfinite(value))
        return true;
    refuse(edit, tr("%1 is not a number: \"%2\".").arg(what, edit->text()));
    return false;
}

bool CAlarmsDialog::readEntries(GuardSettings &guard)
{
    const auto rows = silenceRows();
    double value = 0;
    for (int pair = 0; pair < GuardPair::Count; ++pair) {
        GuardSettings::Silence &silence = guard.silence[size_t(pair)];
        const QString name = GuardPair::name(pair);
        silence.watch = rows[size_t(pair)].watch->isChecked();
        if (!readNumber(rows[size_t(pair)].threshold, tr("The silence threshold of %1").arg(name), value))
            return false;
        silence.thresholddB = value;
        if (!readNumber(rows[size_t(pair)].hold, tr("The silence hold time of %1").arg(name), value))
            return false;
        silence.holdMs = secondsToMs(value);
        if (!readNumber(rows[size_t(pair)].recovery, tr("The silence recovery time of %1").arg(name), value))
            return false;
        silence.recoveryMs = secondsToMs(value);
    }
    if (!readNumber(ui->lineEdit_overload_threshold, tr("The overload threshold"), value))
        return false;
    guard.overloadThresholddB = value;
    guard.peakHold = ui->checkBox_peak_hold->isChecked();
    guard.peakHoldUntilReset = ui->checkBox_peak_hold_until_reset->isChecked();
    // A time that is not used is kept as it was.
    if (ui->lineEdit_peak_hold_time->isEnabled()) {
        if (!readNumber(ui->lineEdit_peak_hold_time, tr("The peak hold time"), value))
            return false;
        guard.peakHoldMs = secondsToMs(value);
    }
    const QStringList words = splitCommandLine(ui->lineEdit_alarm_command->text());
    guard.alarmProgram = words.value(0);
    guard.alarmArguments = words.mid(1);
    return true;
}

void CAlarmsDialog::on_pushButton_ok_clicked()
{
    GuardSettings chosen = guardSettings ? *guardSettings : GuardSettings();
    if (!readEntries(chosen))
        return;
    const QString problem = guardSettingsProblem(chosen);
    if (!problem.isEmpty()) {
        refuse(nullptr, problem);
        return;
    }
    if (guardSettings)
        *guardSettings = chosen;
    accept();
}

void CAlarmsDialog::on_pushButton_cancel_clicked()
{
    reject();
}
