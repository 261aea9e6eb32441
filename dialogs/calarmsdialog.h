#pragma once

#include "guardsettings.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>

class QCheckBox;
class QLineEdit;

namespace Ui {
class AlarmsDialogForm;
}

// Lets the user set the silence watch of each pair, the overload threshold, the
// peak-hold marker and the alarm command. OK checks every entry and writes them into
// the GuardSettings record it was given only when all can be used; an entry that
// cannot is named in an error box and nothing is written. Cancel leaves the record.
class CAlarmsDialog : public QDialog
{
    Q_OBJECT

public:
    CAlarmsDialog(QWidget *parent, GuardSettings *settings);
    ~CAlarmsDialog() override;

    // The command as one line: a program and its arguments, quoted where a blank or
    // a quote needs it, so that splitting the line gives them back.
    static QString commandLine(const QString &program, const QStringList &arguments);
    // The words of a command line, "double quotes" keeping blanks together and three
    // quotes standing for one; nothing passes through a shell.
    static QStringList splitCommandLine(const QString &line);

private slots:
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();
    void on_checkBox_peak_hold_toggled(bool checked);
    void on_checkBox_peak_hold_until_reset_toggled(bool checked);

private:
    // One pair's silence entries.
    struct SilenceRow
    {
        QCheckBox *watch;
        QLineEdit *threshold;
        QLineEdit *hold;
        QLineEdit *recovery;
    };
    std::array<SilenceRow, GuardPair::Count> silenceRows() const;
    void showSettings(const GuardSettings &guard);
    // The entries as a record; false, after an error box, when one is not a number.
    bool readEntries(GuardSettings &guard);
    bool readNumber(QLineEdit *edit, const QString &what, double &value);
    void refuse(QLineEdit *edit, const QString &problem);

    Ui::AlarmsDialogForm *ui;
    GuardSettings *guardSettings;
};
