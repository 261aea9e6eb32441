#include "ccommdialog.h"

#include "linksettings.h"
#include "serialdevice.h"
#include "ui_commdialogform.h"

#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QIntValidator>
#include <QPushButton>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

// Text that is no number counts as 0. Port 0 in the active role would leave a client
// on a random port that no console frame reaches, or relay frames to no one; a number
// above 65535 is no port at all, and the link refuses it.
bool unusablePort(const QString &text)
{
    return socketPort(text) == 0 || exceedsPortRange(text);
}

} // namespace

CCommDialog::CCommDialog(QWidget *parent, LinkSettings *settings)
    : CCommDialog(parent, settings, systemSerialPorts(), runningInterfaceAddresses())
{
}

CCommDialog::CCommDialog(QWidget *parent, LinkSettings *settings,
                         const QList<SerialPortEntry> &ports, const QList<NicAddress> &addresses)
    : QDialog(parent), ui(new Ui::CommDialogForm), serialPorts(ports), linkSettings(settings)
{
    ui->setupUi(this);
    // Made after the form's own widgets, so it comes last in the Tab order.
    auto *audioButton = new QPushButton(tr("Audio Input\u2026"), this);
    audioButton->setObjectName(QStringLiteral("pushButton_audio"));
    audioButton->setGeometry(10, 340, 120, 23);
    audioButton->setAutoDefault(false);
    connect(audioButton, &QPushButton::clicked, this, &CCommDialog::audioInputRequested);

    ui->lineEdit_server_port->setValidator(new QIntValidator(0, 65535, this));
    ui->lineEdit_client_port->setValidator(new QIntValidator(0, 65535, this));
    ui->lineEdit_ttl->setValidator(new QIntValidator(MulticastTtl::Minimum, MulticastTtl::Maximum, this));

    for (const SerialPortEntry &port : qAsConst(serialPorts))
        ui->comboBox_serial->addItem(serialItemText(port), port.portName);
    ui->comboBox_nic->addItems(nicChoices(addresses));

    if (linkSettings) {
        ui->lineEdit_server_port->setText(linkSettings->serverPort);
        ui->lineEdit_client_host->setText(linkSettings->clientHost);
        ui->lineEdit_client_port->setText(linkSettings->clientPort);
        if (linkSettings->isServer)
            ui->radioButton_server->setChecked(true);
        else
            ui->radioButton_client->setChecked(true);

        // A stored choice that the lists do not show stays a choice, so that OK keeps
        // it: a by-id path, a link, an adapter pulled for the moment, an address of an
        // interface that is down.
        const QString &host = linkSettings->serverHost;
        int nicIndex = ui->comboBox_nic->findText(host, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (nicIndex < 0 && !host.isEmpty()) {
            const bool present = std::any_of(addresses.cbegin(), addresses.cend(),
                                             [&](const NicAddress &address) { return address.text == host; });
            ui->comboBox_nic->addItem(isUnspecifiedIPv4(host) ? anyCardItemText(host)
                                      : present                 ? host
                                                                : absentItemText(host),
                                      host);
            nicIndex = ui->comboBox_nic->count() - 1;
        }
        if (nicIndex >= 0)
            ui->comboBox_nic->setCurrentIndex(nicIndex);

        const QString &port = linkSettings->serialPortName;
        int portIndex = ui->comboBox_serial->findData(port, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (portIndex < 0 && !port.isEmpty()) {
            const bool present = QFileInfo::exists(serialDeviceLocation(port));
            ui->comboBox_serial->addItem(present ? port : absentItemText(port), port);
            portIndex = ui->comboBox_serial->count() - 1;
        }
        if (portIndex >= 0)
            ui->comboBox_serial->setCurrentIndex(portIndex);

        ui->checkBox_useudp->setChecked(linkSettings->useUdp);
    }
    loadMulticastEntries();

    // The toggled signals fire only on a change, so apply the current state once.
    on_checkBox_useudp_toggled(ui->checkBox_useudp->isChecked());
}

CCommDialog::~CCommDialog()
{
    delete ui;
}

QList<CCommDialog::SerialPortEntry> CCommDialog::systemSerialPorts()
{
    QList<SerialPortEntry> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        ports.append({info.portName(), info.description()});
    return ports;
}

QList<CCommDialog::NicAddress> CCommDialog::runningInterfaceAddresses()
{
    QList<NicAddress> addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        const bool loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries)
            addresses.append({entry.ip().toString(), loopback || entry.ip().isLoopback()});
    }
    return addresses;
}

QStringList CCommDialog::nicChoices(const QList<NicAddress> &addresses)
{
    // The first item is the default, so it must be a real network card when there is one.
    // The server sends IPv4 broadcasts, which an IPv6 address cannot do.
    QStringList cards;
    QStringList loopbacks;
    for (const NicAddress &address : addresses) {
        if (!isDottedQuadIPv4(address.text))
            continue;
        (address.loopback ? loopbacks : cards).append(address.text);
    }
    return cards + loopbacks;
}

QString CCommDialog::serialItemText(const SerialPortEntry &port)
{
    return tr("%1 (%2)").arg(port.description, port.portName);
}

QString CCommDialog::absentItemText(const QString &stored)
{
    return tr("%1 (absent)").arg(stored);
}

QString CCommDialog::anyCardItemText(const QString &stored)
{
    return tr("%1 (any card)").arg(stored);
}

void CCommDialog::saveSettings()
{
    if (!linkSettings)
        return;
    qDebug() << "comm is not null ";

    linkSettings->serverHost = chosenCard();
    linkSettings->serverPort = ui->lineEdit_server_port->text();
    linkSettings->clientHost = ui->lineEdit_client_host->text();
    linkSettings->clientPort = ui->lineEdit_client_port->text();

    if (ui->comboBox_serial->currentIndex() >= 0)
        linkSettings->serialPortName = ui->comboBox_serial->currentData().toString();

    linkSettings->isServer = ui->radioButton_server->isChecked();
    linkSettings->useUdp = ui->checkBox_useudp->isChecked();
    saveMulticastEntries();
}

QString CCommDialog::chosenCard() const
{
    // A stored choice shown with a mark carries its value as it was stored.
    const QVariant storedHost = ui->comboBox_nic->currentData();
    return storedHost.isValid() ? storedHost.toString() : ui->comboBox_nic->currentText();
}

void CCommDialog::on_radioButton_server_toggled(bool checked)
{
    ui->comboBox_nic->setEnabled(checked);
    ui->lineEdit_server_port->setEnabled(checked);
    ui->label_serverhost->setEnabled(checked);
    ui->label_serverport->setEnabled(checked);

    ui->lineEdit_client_host->setEnabled(!checked);
    ui->lineEdit_client_port->setEnabled(!checked);
    ui->label_clienthost->setEnabled(!checked);
    ui->label_clientport->setEnabled(!checked);

    // A UDP client takes its frames from the network, not from a serial port.
    ui->comboBox_serial->setEnabled(checked);
    enableMulticastEntries();
}

void CCommDialog::on_checkBox_useudp_toggled(bool checked)
{
    if (checked) {
        ui->radioButton_server->setEnabled(true);
        ui->radioButton_client->setEnabled(true);
        on_radioButton_server_toggled(ui->radioButton_server->isChecked());
        return;
    }

    ui->comboBox_nic->setEnabled(false);
    ui->lineEdit_server_port->setEnabled(false);
    ui->radioButton_server->setEnabled(false);
    ui->label_serverhost->setEnabled(false);
    ui->label_serverport->setEnabled(false);
    ui->lineEdit_client_host->setEnabled(false);
    ui->lineEdit_client_port->setEnabled(false);
    ui->radioButton_client->setEnabled(false);
    ui->label_clienthost->setEnabled(false);
    ui->label_clientport->setEnabled(false);
    ui->comboBox_serial->setEnabled(true);
    enableMulticastEntries();
}

void CCommDialog::on_pushButton_ok_clicked()
{
    qDebug() << "OK CLICK.. ";
    if (!entriesUsable())
        return;
    saveSettings();
    accept();
}

void CCommDialog::on_pushButton_cancel_clicked()
{
    reject();
}

// Only the active UDP role is checked; the other role's entries are kept as they stand.
// An empty entry fails these tests like any other unusable one.
bool CCommDialog::entriesUsable()
{
    if (!ui->checkBox_useudp->isChecked())
        return true;

    if (ui->radioButton_server->isChecked()) {
        if (unusablePort(ui->lineEdit_server_port->text())) {
            QMessageBox::warning(this, tr("UDP Server error"), tr("Please, specify valid port!"));
            return false;
        }
        const QString card = serverCardProblem(chosenCard());
        if (!card.isEmpty()) {
            QMessageBox::warning(this, tr("UDP Server error"), tr("Please, choose a network card: %1!").arg(card));
            return false;
        }
    }

    if (ui->radioButton_client->isChecked()) {
        // The client compares the sender of each datagram with this host; anything but
        // a plain unicast address would never match a server, and the client would
        // silently show nothing.
        if (!isPlainUnicastIPv4(ui->lineEdit_client_host->text())
            || unusablePort(ui->lineEdit_client_port->text())) {
            QMessageBox::warning(this, tr("UDP Client error"),
                                 tr("Please, specify valid host and/or port!"));
            return false;
        }
    }
    return multicastEntriesUsable();
}

// ---- Broadcast or multicast ------------------------------------------------------

void CCommDialog::loadMulticastEntries()
{
    // A stored hop limit that is none is shown as it was stored, not as the 0 it reads as.
    ui->lineEdit_ttl->setText(linkSettings ? relayTtlText(*linkSettings) : QString::number(MulticastTtl::Default));
    if (!linkSettings)
        return;
    if (!linkSettings->relayGroup.isEmpty())
        ui->comboBox_relayto->setEditText(linkSettings->relayGroup);
    if (!linkSettings->receiveGroup.isEmpty())
        ui->comboBox_receive->setEditText(linkSettings->receiveGroup);
}

void CCommDialog::saveMulticastEntries()
{
    linkSettings->relayGroup = chosenGroup(ui->comboBox_relayto);
    linkSettings->receiveGroup = chosenGroup(ui->comboBox_receive);
    // With the broadcast chosen the hop limit is not checked: one that is no TTL keeps
    // the one stored.
    bool isNumber = false;
    const int ttl = ui->lineEdit_ttl->text().toInt(&isNumber);
    if (isNumber && ttl >= MulticastTtl::Minimum && ttl <= MulticastTtl::Maximum) {
        linkSettings->relayTtl = ttl;
        linkSettings->relayTtlGiven.clear();
    }
}

void CCommDialog::enableMulticastEntries()
{
    const bool udp = ui->checkBox_useudp->isChecked();
    const bool server = udp && ui->radioButton_server->isChecked();
    const bool client = udp && ui->radioButton_client->isChecked();
    for (QWidget *widget : {static_cast<QWidget *>(ui->label_relayto), static_cast<QWidget *>(ui->comboBox_relayto),
                            static_cast<QWidget *>(ui->label_ttl), static_cast<QWidget *>(ui->lineEdit_ttl)})
        widget->setEnabled(server);
    ui->label_receive->setEnabled(client);
    ui->comboBox_receive->setEnabled(client);
}

// Checked like the ports: only for the active role, a warning box, nothing saved.
bool CCommDialog::multicastEntriesUsable()
{
    const QString groupHint = tr("Please, specify broadcast or a multicast group "
                                 "(224.0.0.0 to 239.255.255.255, not 224.0.0.x)!");
    if (ui->radioButton_server->isChecked()) {
        const QString group = chosenGroup(ui->comboBox_relayto);
        if (!group.isEmpty() && !isMulticastGroup(group)) {
            QMessageBox::warning(this, tr("UDP Server error"), groupHint);
            return false;
        }
        bool isNumber = false;
        const int ttl = ui->lineEdit_ttl->text().toInt(&isNumber);
        if (!group.isEmpty() && (!isNumber || ttl < MulticastTtl::Minimum || ttl > MulticastTtl::Maximum)) {
            QMessageBox::warning(this, tr("UDP Server error"),
                                 tr("Please, specify a TTL from %1 to %2!")
                                     .arg(MulticastTtl::Minimum)
                                     .arg(MulticastTtl::Maximum));
            return false;
        }
        return true;
    }
    const QString group = chosenGroup(ui->comboBox_receive);
    if (!group.isEmpty() && !isMulticastGroup(group)) {
        QMessageBox::warning(this, tr("UDP Client error"), groupHint);
        return false;
    }
    return true;
}

QString CCommDialog::chosenGroup(const QComboBox *box)
{
    const QString text = box->currentText().trimmed();
    return text.isEmpty() || text == box->itemText(0) ? QString() : text;
}
