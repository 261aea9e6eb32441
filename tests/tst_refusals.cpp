#include "ccommdialog.h"
#include "commandline.h"
#include "linksettings.h"
#include "mainwindow.h"
#include "meterlink.h"
#include "modaldriver.h"
#include "pseudoterminal.h"
#include "settingsstore.h"
#include "testsupport.h"
#include "windowsetup.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

// Small choices that cannot work are refused with a reason, where they are made and
// where they are used: a relay card that is no card, a client on port 0, a hop limit
// that is no whole number, a status service on a group or broadcast address.

Q_DECLARE_METATYPE(LinkSettings)

namespace {

LinkSettings serverOn(const QString &card)
{
    LinkSettings s;
    s.useUdp = true;
    s.isServer = true;
    s.serialPortName = QStringLiteral("ttyS0");
    s.serverHost = card;
    s.serverPort = QStringLiteral("5000");
    s.clientHost = QStringLiteral("10.1.2.99");
    s.clientPort = QStringLiteral("5001");
    return s;
}

} // namespace

class TestRefusals : public QObject
{
    Q_OBJECT

private slots:
    void relayTtl_data();
    void relayTtl();
    void serverCard_data();
    void serverCard();
    void linkNamesTheReason_data();
    void linkNamesTheReason();
    void dialogRefusesANonCard_data();
    void dialogRefusesANonCard();
    void storedTtlIsShownAsGiven();
    void httpOnAGroupExitsWithItsReason_data();
    void httpOnAGroupExitsWithItsReason();
};

void TestRefusals::relayTtl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ttl"); // 0: none
    QTest::newRow("one") << "1" << 1;
    QTest::newRow("eight") << "8" << 8;
    QTest::newRow("the most") << "255" << 255;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("too many") << "256" << 0;
    QTest::newRow("a fraction") << "8.5" << 0;
    QTest::newRow("signed") << "+8" << 0;
    QTest::newRow("negative") << "-1" << 0;
    QTest::newRow("a word") << "eight" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("huge") << "99999999999" << 0;
}

void TestRefusals::relayTtl()
{
    QFETCH(QString, text);
    QFETCH(int, ttl);
    QCOMPARE(parseRelayTtl(text).value_or(0), ttl);
}

void TestRefusals::serverCard_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("problem"); // empty: usable
    QTest::newRow("a card") << "192.168.10.20" << "";
    QTest::newRow("loopback") << "127.0.0.1" << "";
    QTest::newRow("empty: any card") << "" << "";
    QTest::newRow("a name: the link says why") << "console-pc" << "";
    QTest::newRow("broadcast") << "255.255.255.255" << "255.255.255.255 is the broadcast address";
    QTest::newRow("multicast") << "239.192.0.1" << "239.192.0.1 is a multicast group";
    QTest::newRow("regression: unspecified is any card, as stored before") << "0.0.0.0" << "";
    QTest::newRow("reserved") << "240.0.0.1" << "240.0.0.1 is no unicast address";
}

void TestRefusals::serverCard()
{
    QFETCH(QString, card);
    QFETCH(QString, problem);
    const QString found = serverCardProblem(card);
    if (problem.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.startsWith(problem), qPrintable(found));
}

void TestRefusals::linkNamesTheReason_data()
{
    QTest::addColumn<LinkSettings>("settings");
    QTest::addColumn<QString>("reason");

    LinkSettings client;
    client.useUdp = true;
    client.clientHost = QStringLiteral("127.0.0.1");
    client.clientPort = QStringLiteral("0");
    QTest::newRow("client port 0") << client << "port \"0\" is no port to listen on";

    LinkSettings relay = serverOn(QStringLiteral("127.0.0.1"));
    relay.serverPort = QStringLiteral("47999");
    relay.relayGroup = QStringLiteral("239.192.0.1");
    relay.relayTtl = 0;
    relay.relayTtlGiven = QStringLiteral("8.5");
    QTest::newRow("hop limit given as a fraction") << relay << "relay TTL 8.5 is not a whole number from 1 to 255";
}

// The link refuses to relay or take frames, and its health says why: a client's on
// its state, a relay's beside it.
void TestRefusals::linkNamesTheReason()
{
    QFETCH(LinkSettings, settings);
    QFETCH(QString, reason);
    PseudoTerminal console;
    QVERIFY(console.isValid());
    if (settings.isServer)
        settings.serialPortName = console.slavePath();
    MeterLink link;
    link.open(settings);
    if (settings.isServer) {
        // The relay's trouble is the relay's: the console's line stays as it is.
        QTRY_VERIFY2(link.health().relayProblem.contains(reason), qPrintable(link.health().relayProblem));
        QVERIFY(link.health().state != LinkHealth::Down);
        return;
    }
    QTRY_VERIFY2(link.health().reason.contains(reason), qPrintable(link.health().reason));
    QCOMPARE(link.health().state, LinkHealth::Down);
}

void TestRefusals::dialogRefusesANonCard_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<bool>("refused");
    QTest::newRow("broadcast") << "255.255.255.255" << true;
    QTest::newRow("multicast") << "224.0.0.251" << true;
    QTest::newRow("regression: unspecified is any card, as stored before") << "0.0.0.0" << false;
    QTest::newRow("a card that is down") << "192.168.99.9" << false;
}

void TestRefusals::dialogRefusesANonCard()
{
    QFETCH(QString, card);
    QFETCH(bool, refused);
    LinkSettings settings = serverOn(card);
    CCommDialog dialog(nullptr, &settings, {{QStringLiteral("ttyS0"), QString()}},
                       {{QStringLiteral("192.168.10.20"), false}});
    dialog.show();
    // Stored by older versions for any card, and shown as such.
    if (isUnspecifiedIPv4(card))
        QCOMPARE(dialog.findChild<QComboBox *>(QStringLiteral("comboBox_nic"))->currentText(),
                 CCommDialog::anyCardItemText(card));
    QString said;
    ModalDriver driver([&said](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        said = box ? box->windowTitle() + QLatin1String(": ") + box->text() : QString();
        if (box)
            box->button(QMessageBox::Ok)->click();
        else
            modal->close();
    });
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    if (!refused)
        QTest::ignoreMessage(QtDebugMsg, "comm is not null ");
    dialog.findChild<QPushButton *>(QStringLiteral("pushButton_ok"))->click();
    QCOMPARE(driver.sawDialog(), refused);
    if (refused) {
        QVERIFY2(said.startsWith(QStringLiteral("UDP Server error: Please, choose a network card: ") + card), qPrintable(said));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    } else {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(settings.serverHost, card);
}

// A hop limit typed by hand as a fraction is shown and kept as typed, not as the 0 it
// reads as; a valid one typed in the dialog replaces it.
void TestRefusals::storedTtlIsShownAsGiven()
{
    clearSettings();
    {
        SettingsStore store;
        store.setValue(QStringLiteral("relay_ttl"), QStringLiteral("8.5"));
        store.setValue(QStringLiteral("relay_group"), QStringLiteral("239.192.0.1"));
    }
    {
        MainWindow window;
        const LinkSettings &link = window.currentLinkSettings();
        QCOMPARE(link.relayTtl, 0);
        QCOMPARE(link.relayTtlGiven, QStringLiteral("8.5"));
        LinkSettings copy = link;
        CCommDialog dialog(nullptr, &copy, {}, {});
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit_ttl"))->text(), QStringLiteral("8.5"));
    }
    QCOMPARE(SettingsStore().value(QStringLiteral("relay_ttl")).toString(), QStringLiteral("8.5"));
}

void TestRefusals::httpOnAGroupExitsWithItsReason_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");
    QTest::newRow("IPv4 group") << "239.192.0.1:8047" << "'239.192.0.1' is a multicast address";
    QTest::newRow("broadcast") << "255.255.255.255:8047" << "'255.255.255.255' is a broadcast or reserved address";
    QTest::newRow("IPv6 group") << "[ff02::1]:8047" << "'ff02::1' is a multicast address";
}

void TestRefusals::httpOnAGroupExitsWithItsReason()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);
    const CommandLine result = parseCommandLine({QStringLiteral("levmark"), QStringLiteral("--http"), address});
    QCOMPARE(int(result.outcome), int(CommandLine::Outcome::Fail));
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.text.startsWith(QStringLiteral("levmark: --http: ") + reason), qPrintable(result.text));
}

LEVMARK_TEST_MAIN(TestRefusals)
#include "tst_refusals.moc"
