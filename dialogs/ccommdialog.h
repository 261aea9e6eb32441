#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

struct LinkSettings;
class QComboBox;

namespace Ui {
class CommDialogForm;
}

// Lets the user pick the serial port and the UDP role with its interface, host and
// ports. OK writes the choice into the LinkSettings record it was given; Cancel
// leaves the record alone. The caller reopens the link either way.
class CCommDialog : public QDialog
{
    Q_OBJECT

public:
    // One serial port as the system reports it.
    struct SerialPortEntry
    {
        QString portName;
        QString description;
    };

    // One address of a running network interface.
    struct NicAddress
    {
        QString text;
        bool loopback = false;
    };

    CCommDialog(QWidget *parent, LinkSettings *settings);
    // Takes the port and address lists instead of asking the system.
    CCommDialog(QWidget *parent, LinkSettings *settings, const QList<SerialPortEntry> &ports,
                const QList<NicAddress> &addresses);
    ~CCommDialog() override;

    static QList<SerialPortEntry> systemSerialPorts();
    static QList<NicAddress> runningInterfaceAddresses();
    // The NIC list in the order shown: real network cards first, loopback last,
    // IPv4 addresses only.
    static QStringList nicChoices(const QList<NicAddress> &addresses);
    static QString serialItemText(const SerialPortEntry &port);
    // A stored port or host whose device is not there, kept as a choice all the same.
    static QString absentItemText(const QString &stored);
    // A stored unspecified address: the relay sends from any card, as with no host.
    static QString anyCardItemText(const QString &stored);

signals:
    // The operator asks for the audio input's settings: where a pair's levels may come
    // from besides the console.
    void audioInputRequested();

private slots:
    void saveSettings();
    void on_radioButton_server_toggled(bool checked);
    void on_checkBox_useudp_toggled(bool checked);
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();

private:
    bool entriesUsable();
    // The server's card as chosen or as stored.
    QString chosenCard() const;
    void loadMulticastEntries();
    void saveMulticastEntries();
    void enableMulticastEntries();
    bool multicastEntriesUsable();
    // The group a "Relay to" or "Receive" box names: empty for the broadcast.
    static QString chosenGroup(const QComboBox *box);

    Ui::CommDialogForm *ui;
    QList<SerialPortEntry> serialPorts;
    LinkSettings *linkSettings;
};
