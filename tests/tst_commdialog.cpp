/*
 * Exercises CCommDialog, which chooses a serial port and a UDP server or client role: its form,
 * its enabled states, its lists, and what OK checks and writes to a LinkSettings record. A typical
 * test passes made-up lists and a record, works the child widgets by object name, clicks OK and
 * compares the record with what it held before. The dialog writes through a pointer, so the record
 * is declared before it. A refusal opens a modal box that blocks inside the click, so a
 * WarningCatcher must already be alive to close it.
 */
#include "ccommdialog.h"
#include "linksettings.h"
#include "pseudoterminal.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>

using SerialPortEntry = CCommDialog::SerialPortEntry;
using NicAddress = CCommDialog::NicAddress;

// The lists serve as column types in the test tables. Their element types are not declared to the
// meta-type system, so the lists have to be declared themselves.
Q_DECLARE_METATYPE(QList<CCommDialog::SerialPortEntry>)
Q_DECLARE_METATYPE(QList<CCommDialog::NicAddress>)

namespace {

// A pseudo-terminal is not enumerated as a serial port, so the lists are made up.
const QList<SerialPortEntry> fakePorts = {
    {"ttyUSB0", "FT232R USB UART"},
    {"ttyS0", ""},
    {"ttyACM1", "Console"},
};
const QList<NicAddress> fakeAddresses = {
    {"127.0.0.1", true},
    {"192.168.10.20", false},
    {"10.1.2.3", false},
};
// fakeAddresses as the NIC list shows them.
const QStringList fakeNicItems = {"192.168.10.20", "10.1.2.3", "127.0.0.1"};

// The widgets that are enabled only in the server role. comboBox_serial is left out because it is
// also enabled while UDP is off.
const QStringList serverWidgets = {"comboBox_nic", "lineEdit_server_port", "label_serverhost",
                                   "label_serverport"};
const QStringList clientWidgets = {"lineEdit_client_host", "lineEdit_client_port",
                                   "label_clienthost", "label_clientport"};
const QStringList roleButtons = {"radioButton_server", "radioButton_client"};
// These stay enabled in each state, so that UDP can be switched on again and the dialog can be
// left.
const QStringList alwaysEnabled = {"checkBox_useudp", "groupBox", "groupBox_2", "pushButton_ok",
                                   "pushButton_cancel"};

LinkSettings makeSettings(bool useUdp, bool isServer, const QString &serverPort = "5000",
                          const QString &clientHost = "10.1.2.99", const QString &clientPort = "5001")
{
    LinkSettings s;
    s.useUdp = useUdp;
    s.isServer = isServer;
    s.serialPortName = "ttyS0";
    s.serverHost = "10.1.2.3";
    s.serverPort = serverPort;
    s.clientHost = clientHost;
    s.clientPort = clientPort;
    return s;
}

// Comparable form of the record; a mismatch shows which field differs.
QStringList fields(const LinkSettings &s)
{
    // Relay group, receive group and TTL are not part of this form; the multicast tests compare
    // them one by one. A bool prints as 0 or 1.
    return {QString("isServer=%1").arg(s.isServer), QString("useUdp=%1").arg(s.useUdp),
            "serialPortName=" + s.serialPortName, "serverHost=" + s.serverHost,
            "serverPort=" + s.serverPort, "clientHost=" + s.clientHost,
            "clientPort=" + s.clientPort};
}

// Finds a child at any depth, so widgets inside the group boxes are reached from the dialog. The
// result is null if the name is missing or the widget is not a T; asking for QWidget accepts any
// kind.
template<class T>
T *part(QWidget &dialog, const QString &name)
{
    return dialog.findChild<T *>(name);
}

// The base class QAbstractButton covers check box, radio button and push button in one cast. Combo
// boxes and line edits fall through to the empty string, which is why their rows in form_data()
// have no text.
QString shownText(QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *group = qobject_cast<QGroupBox *>(widget))
        return group->title();
    return QString();
}

QStringList comboItems(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Closes every warning box that comes up while it lives, noting what it showed.
class WarningCatcher : public QObject
{
public:
    // A timer of 0 ms fires whenever the event loop is idle. A message box runs a loop of its own
    // inside the OK click, so look() gets its turn while the click has not returned yet.
    // Connecting by member pointer needs no Q_OBJECT here.
    WarningCatcher()
    {
        connect(&poll, &QTimer::timeout, this, &WarningCatcher::look);
        poll.start(0);
    }

    // Counts the boxes, while the fields below describe the last one only. A test expecting a
    // single refusal therefore checks count as well as the text.
    int count = 0;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget *parent = nullptr;

private:
    // Runs on each timer tick, with or without a box on the screen.
    void look()
    {
        // Null when nothing modal is up, and the cast also passes over modal widgets that are not
        // message boxes.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Everything is copied before the box is closed, because the box may be gone as soon as
        // its own loop ends.
        ++count;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        parent = box->parentWidget();
        // Ends the box's loop through its OK button, or by reject() if it has none. If the box
        // stayed open, the click that raised it would never return and the test would hang.
        box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
    }

    // A member, so polling ends when the catcher leaves its scope.
    QTimer poll;
};

// Marks every text of the dialog's context, to show which texts pass through it.
class MarkingTranslator : public QTranslator
{
public:
    // No translation file is loaded, which Qt would take for an empty translator; the texts are
    // made up in translate() instead.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *,
                      int) const override
    {
        // A null string means that this translator has no entry, so Qt goes on to the source text.
        // Texts of other contexts, such as those of Qt's own dialogs, stay unmarked.
        if (qstrcmp(context, "CCommDialog") != 0)
            return QString();
        return QStringLiteral("#") + QString::fromUtf8(sourceText);
    }
};

} // namespace

// Keeps no members: tests and rows share no record or dialog, so one that fails cannot pass its
// state on to the next.
class TestCommDialog : public QObject
{
    Q_OBJECT

private slots:
    void form_data();
    void form();
    void formBuildOrder();
    void dialogFrame();
    void portFieldsTakePortNumbers();
    void textsUseTheDialogContext();

    void enabledStates_data();
    void enabledStates();

    void nicChoices_data();
    void nicChoices();
    void runningInterfacesMarkLoopback();
    void systemListsFillTheDefaultDialog();

    void lists_data();
    void lists();
    void preselection_data();
    void preselection();
    void storedChoiceSurvivesOk_data();
    void storedChoiceSurvivesOk();

    void okRefuses_data();
    void okRefuses();
    void okAfterRefusalSaves();
    void okAccepts_data();
    void okAccepts();
    void okWithoutSettingsSavesNothing();
    void closingWithoutOkChangesNothing_data();
    void closingWithoutOkChangesNothing();

    void multicastEntriesFitTheForm();
    void multicastEntriesEnabled_data();
    void multicastEntriesEnabled();
    void multicastEntriesSaved_data();
    void multicastEntriesSaved();
    void multicastEntriesRefused_data();
    void multicastEntriesRefused();
};

// One row for each widget of the basic form. Positions are relative to the parent, so
// comboBox_serial at (10, 20) inside groupBox at (20, 10) appears at (30, 30) in the dialog. The
// multicast widgets have their own test.
void TestCommDialog::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("groupBox") << "groupBox" << "QGroupBox" << "CCommDialog" << QRect(20, 10, 271, 51) << "Serial Port";
    QTest::newRow("comboBox_serial") << "comboBox_serial" << "QComboBox" << "groupBox" << QRect(10, 20, 231, 22) << "";
    // Reaches down to 70 + 261 = 331, which leaves a gap of 9 above the buttons at 340.
    QTest::newRow("groupBox_2") << "groupBox_2" << "QGroupBox" << "CCommDialog" << QRect(20, 70, 271, 261) << "UDP Server/Client";
    QTest::newRow("checkBox_useudp") << "checkBox_useudp" << "QCheckBox" << "groupBox_2" << QRect(10, 30, 181, 17) << "Enable";
    QTest::newRow("label_clienthost") << "label_clienthost" << "QLabel" << "groupBox_2" << QRect(60, 190, 31, 16) << "Host:";
    QTest::newRow("label_clientport") << "label_clientport" << "QLabel" << "groupBox_2" << QRect(60, 220, 31, 16) << "Port:";
    QTest::newRow("label_serverhost") << "label_serverhost" << "QLabel" << "groupBox_2" << QRect(60, 90, 31, 16) << "NIC:";
    QTest::newRow("comboBox_nic") << "comboBox_nic" << "QComboBox" << "groupBox_2" << QRect(100, 90, 141, 22) << "";
    QTest::newRow("label_serverport") << "label_serverport" << "QLabel" << "groupBox_2" << QRect(60, 120, 31, 16) << "Port:";
    QTest::newRow("lineEdit_client_host") << "lineEdit_client_host" << "QLineEdit" << "groupBox_2" << QRect(100, 190, 141, 20) << "";
    // The leading blank belongs to the expected text; "UDP Server" below has none.
    QTest::newRow("radioButton_client") << "radioButton_client" << "QRadioButton" << "groupBox_2" << QRect(40, 160, 91, 17) << " UDP Client";
    QTest::newRow("lineEdit_client_port") << "lineEdit_client_port" << "QLineEdit" << "groupBox_2" << QRect(100, 220, 61, 20) << "";
    QTest::newRow("lineEdit_server_port") << "lineEdit_server_port" << "QLineEdit" << "groupBox_2" << QRect(100, 120, 61, 20) << "";
    QTest::newRow("radioButton_server") << "radioButton_server" << "QRadioButton" << "groupBox_2" << QRect(40, 60, 111, 17) << "UDP Server";
    QTest::newRow("pushButton_ok") << "pushButton_ok" << "QPushButton" << "CCommDialog" << QRect(140, 340, 70, 23) << "OK";
    QTest::newRow("pushButton_cancel") << "pushButton_cancel" << "QPushButton" << "CCommDialog" << QRect(220, 340, 70, 23) << "Cancel";
}

// Looks each widget up by name and compares class, parent, place and text with the row.
void TestCommDialog::form()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    // Empty lists are passed explicitly, so the ports and network cards of the test machine play
    // no part.
    CCommDialog dialog(nullptr, nullptr, {}, {});
    auto *widget = part<QWidget>(dialog, name);
    QVERIFY(widget);
    // Asks for the exact class. A subclass with its own meta object would fail here, although a
    // cast would accept it.
    QCOMPARE(widget->metaObject()->className(), qPrintable(className));
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(shownText(widget), text);
}

void TestCommDialog::formBuildOrder()
{
    // Creation order is also the focus order of the Tab key.
    const QStringList expected = {
        "groupBox", "comboBox_serial", "groupBox_2", "checkBox_useudp", "label_clienthost",
        "label_clientport", "label_serverhost", "comboBox_nic", "label_serverport",
        "lineEdit_client_host", "radioButton_client", "lineEdit_client_port",
        "lineEdit_server_port", "radioButton_server", "pushButton_ok", "pushButton_cancel"};
    // The dialog is not shown; the order is fixed once the constructor has run.
    CCommDialog dialog(nullptr, nullptr, {}, {});
    QStringList built;
    // The search lists a parent before its children and siblings in the order they were created,
    // so the result mirrors the build order within each parent.
    const QList<QWidget *> widgets = dialog.findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // Skips names outside the expected list, such as the multicast entries and helper widgets
        // inside combo boxes. A widget that is missing or moved still makes the lists differ.
        if (expected.contains(widget->objectName()))
            built << widget->objectName();
    }
    QCOMPARE(built, expected);
}

// Checks the fixed frame and the state of a dialog that was given no record.
void TestCommDialog::dialogFrame()
{
    CCommDialog dialog(nullptr, nullptr, {}, {});
    QCOMPARE(dialog.objectName(), QString("CCommDialog"));
    QCOMPARE(dialog.windowTitle(), QString("Communication Interface"));
    QCOMPARE(dialog.size(), QSize(312, 370));
    // Minimum and maximum equal the size, so the user cannot resize the dialog and the fixed
    // positions in form_data() remain valid.
    QCOMPARE(dialog.minimumSize(), QSize(312, 370));
    QCOMPARE(dialog.maximumSize(), QSize(312, 370));
    QCOMPARE(dialog.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(dialog.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    // Without a record the form's own choice stands: server selected.
    QVERIFY(part<QRadioButton>(dialog, "radioButton_server")->isChecked());
    QVERIFY(!part<QRadioButton>(dialog, "radioButton_client")->isChecked());
    QVERIFY(!part<QCheckBox>(dialog, "checkBox_useudp")->isChecked());

    // The two role buttons exclude each other.
    part<QCheckBox>(dialog, "checkBox_useudp")->click();
    // UDP has to be ticked first: the role buttons are disabled without it, and click() on a
    // disabled button does nothing.
    part<QRadioButton>(dialog, "radioButton_client")->click();
    QVERIFY(!part<QRadioButton>(dialog, "radioButton_server")->isChecked());
}

// The validators limit what can be typed but do not decide what is saved; OK makes its own check,
// as okRefuses() shows.
void TestCommDialog::portFieldsTakePortNumbers()
{
    CCommDialog dialog(nullptr, nullptr, {}, {});
    for (const char *name : {"lineEdit_server_port", "lineEdit_client_port"}) {
        auto *edit = part<QLineEdit>(dialog, name);
        QVERIFY(edit);
        auto *validator = qobject_cast<const QIntValidator *>(edit->validator());
        QVERIFY2(validator, name);
        // 0 can be typed although OK refuses it for the active role, so this lower bound is not
        // the smallest usable port.
        QCOMPARE(validator->bottom(), 0);
        QCOMPARE(validator->top(), 65535);
        // The dialog as parent owns the validator and deletes it along with itself.
        QCOMPARE(validator->parent(), &dialog);
    }
}

// With the marking translator in place, a text that went through the dialog's context shows a
// leading "#". Window title, check box, list item and both texts of a warning are sampled.
void TestCommDialog::textsUseTheDialogContext()
{
    MarkingTranslator translator;
    // Installed before the dialog is built, because the constructor sets the texts checked first.
    QCoreApplication::installTranslator(&translator);
    // Server role with an empty port, so that OK brings up a warning whose texts can be read.
    LinkSettings settings = makeSettings(true, true, "");
    CCommDialog dialog(nullptr, &settings, fakePorts, fakeAddresses);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QString("#Communication Interface"));
    QCOMPARE(part<QCheckBox>(dialog, "checkBox_useudp")->text(), QString("#Enable"));
    QCOMPARE(part<QComboBox>(dialog, "comboBox_serial")->itemText(2), QString("#Console (ttyACM1)"));

    WarningCatcher catcher;
    // Announces the debug line that OK prints. Qt Test compares the text exactly, trailing blank
    // included, and fails the test if the line does not come.
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    part<QPushButton>(dialog, "pushButton_ok")->click();
    // Taken out as soon as the warning has been noted; the comparisons below work on the catcher's
    // copies and do not need it.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(catcher.title, QString("#UDP Server error"));
    QCOMPARE(catcher.text, QString("#Please, specify valid port!"));
}

// A row gives the stored state, the widgets clicked in order, and the resulting state: "off",
// "server" or "client". multicastEntriesEnabled() uses the same rows.
void TestCommDialog::enabledStates_data()
{
    QTest::addColumn<bool>("useUdp");
    QTest::addColumn<bool>("isServer");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("expected");

    // With UDP off the stored role makes no difference to what is enabled.
    QTest::newRow("built: udp off, server stored") << false << true << QStringList() << "off";
    QTest::newRow("built: udp off, client stored") << false << false << QStringList() << "off";
    QTest::newRow("built: server") << true << true << QStringList() << "server";
    QTest::newRow("built: client") << true << false << QStringList() << "client";
    QTest::newRow("ticked: server") << false << true << QStringList{"checkBox_useudp"} << "server";
    QTest::newRow("ticked: client") << false << false << QStringList{"checkBox_useudp"} << "client";
    QTest::newRow("server to client") << true << true << QStringList{"radioButton_client"} << "client";
    QTest::newRow("client to server") << true << false << QStringList{"radioButton_server"} << "server";
    QTest::newRow("unticked: server") << true << true << QStringList{"checkBox_useudp"} << "off";
    QTest::newRow("unticked: client") << true << false << QStringList{"checkBox_useudp"} << "off";
    // The role must survive unticking: client is chosen, UDP goes off and on again, and the dialog
    // comes back as client although the record says server.
    QTest::newRow("client, unticked, ticked again")
        << true << true << QStringList{"radioButton_client", "checkBox_useudp", "checkBox_useudp"}
        << "client";
}

// Replays the clicks on a visible dialog, then checks the groups of widgets against the expected
// state.
void TestCommDialog::enabledStates()
{
    QFETCH(bool, useUdp);
    QFETCH(bool, isServer);
    QFETCH(QStringList, clicks);
    QFETCH(QString, expected);

    LinkSettings settings = makeSettings(useUdp, isServer);
    CCommDialog dialog(nullptr, &settings, fakePorts, fakeAddresses);
    dialog.show();
    // The order matters, because a role button reacts only while UDP is ticked.
    for (const QString &name : qAsConst(clicks)) {
        auto *button = part<QAbstractButton>(dialog, name);
        QVERIFY(button);
        button->click();
    }

    const bool off = expected == "off";
    const bool server = expected == "server";
    const bool client = expected == "client";
    // Tests one group of widgets against one state; a failure names the widget.
    auto check = [&](const QStringList &names, bool enabled) {
        for (const QString &name : names) {
            auto *widget = part<QWidget>(dialog, name);
            QVERIFY2(widget, qPrintable(name));
            QVERIFY2(widget->isEnabled() == enabled, qPrintable(name));
        }
    };
    // The one widget whose state does not follow the UDP box alone: the serial port can be chosen
    // with UDP off and as server, but not as client.
    check({"comboBox_serial"}, off || server);
    check(roleButtons, server || client);
    check(serverWidgets, server);
    check(clientWidgets, client);
    check(alwaysEnabled, true);
}

// The expected rule: IPv4 texts only, in the order given, with loopback addresses moved to the
// end.
void TestCommDialog::nicChoices_data()
{
    QTest::addColumn<QList<NicAddress>>("addresses");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("none") << QList<NicAddress>() << QStringList();
    QTest::newRow("cards keep their order, loopback last")
        << QList<NicAddress>{{"127.0.0.1", true}, {"192.168.1.2", false}, {"10.0.0.1", false}}
        << QStringList{"192.168.1.2", "10.0.0.1", "127.0.0.1"};
    QTest::newRow("loopback first from a host-name look-up")
        << QList<NicAddress>{{"127.0.1.1", true}, {"::1", true}, {"192.168.5.5", false}}
        << QStringList{"192.168.5.5", "127.0.1.1"};
    QTest::newRow("only loopback")
        << QList<NicAddress>{{"127.0.0.1", true}, {"::1", true}}
        << QStringList{"127.0.0.1"};
    QTest::newRow("longest IPv4 text kept, IPv6 texts skipped")
        << QList<NicAddress>{{"255.255.255.255", false},
                             {"fe80::1c2d:3e4f:5a6b:7c8d%eth0", false},
                             {"2001:db8:0:1::1234", false},
                             {"fe80::1%lo", true}}
        << QStringList{"255.255.255.255"};
    QTest::newRow("regression: short IPv6 text became the default item")
        << QList<NicAddress>{{"2001:db8::1", false}, {"172.16.0.1", false}}
        << QStringList{"172.16.0.1"};
    // This text contains a dotted IPv4 address, so looking for dots is not enough to tell the two
    // families apart.
    QTest::newRow("IPv4-mapped IPv6 text skipped")
        << QList<NicAddress>{{"::ffff:10.0.0.1", false}, {"10.0.0.2", false}}
        << QStringList{"10.0.0.2"};
    // Nothing is left to offer, and the box ends up without a current item.
    QTest::newRow("only IPv6: empty list")
        << QList<NicAddress>{{"::1", true}, {"fe80::2", false}}
        << QStringList();
}

// Checks the static function first and then the box filled from the same addresses, so a fault in
// the filter can be told from one in the filling.
void TestCommDialog::nicChoices()
{
    QFETCH(QList<NicAddress>, addresses);
    QFETCH(QStringList, expected);

    QCOMPARE(CCommDialog::nicChoices(addresses), expected);
    CCommDialog dialog(nullptr, nullptr, {}, addresses);
    QCOMPARE(comboItems(part<QComboBox>(dialog, "comboBox_nic")), expected);
    // An empty combo box reports -1; otherwise the first address is preselected, as there is no
    // record to name another.
    QCOMPARE(part<QComboBox>(dialog, "comboBox_nic")->currentIndex(), expected.isEmpty() ? -1 : 0);
    for (const QString &item : comboItems(part<QComboBox>(dialog, "comboBox_nic")))
        QVERIFY2(QHostAddress(item).protocol() == QAbstractSocket::IPv4Protocol, qPrintable(item));
}

// Reads the real interfaces of the machine, so it checks properties of the entries and not fixed
// addresses.
void TestCommDialog::runningInterfacesMarkLoopback()
{
    const QList<NicAddress> addresses = CCommDialog::runningInterfaceAddresses();
    bool sawLoopback = false;
    for (const NicAddress &address : addresses) {
        const QHostAddress parsed(address.text);
        QVERIFY2(!parsed.isNull(), qPrintable(address.text));
        // Checked in one direction only: a loopback address must carry the mark, but a marked
        // entry with some other address is no failure.
        if (parsed.isLoopback()) {
            QVERIFY2(address.loopback, qPrintable(address.text));
            sawLoopback = true;
        }
    }
    // Without a loopback address the loop has proved nothing about the mark, so the test is
    // skipped and not passed.
    if (!sawLoopback)
        QSKIP("no running loopback interface here");
}

// The constructor without lists must fill both boxes from the system. The default record must add
// no item of its own, or the boxes would be longer than the lists.
void TestCommDialog::systemListsFillTheDefaultDialog()
{
    LinkSettings settings;
    CCommDialog dialog(nullptr, &settings);
    QCOMPARE(comboItems(part<QComboBox>(dialog, "comboBox_nic")),
             CCommDialog::nicChoices(CCommDialog::runningInterfaceAddresses()));
    QStringList ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    // Both values go into one arg() call, so a "%2" inside a description is not replaced, just as
    // lists() demands of the dialog.
    for (const QSerialPortInfo &info : infos)
        ports << QString("%1 (%2)").arg(info.description(), info.portName());
    QCOMPARE(comboItems(part<QComboBox>(dialog, "comboBox_serial")), ports);
}

// Pairs of port entries and the item texts they must give. An empty description still leaves the
// blank before the bracket, as in " (ttyS0)".
void TestCommDialog::lists_data()
{
    QTest::addColumn<QList<SerialPortEntry>>("ports");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("none") << QList<SerialPortEntry>() << QStringList();
    QTest::newRow("description, then name")
        << fakePorts
        << QStringList{"FT232R USB UART (ttyUSB0)", " (ttyS0)", "Console (ttyACM1)"};
    // Two chained arg() calls would go wrong here: the first gives "Adapter %2 (%2)", the second
    // then fills both places and yields "Adapter ttyUSB3 (ttyUSB3)".
    QTest::newRow("place markers in a description stay as they are")
        << QList<SerialPortEntry>{{"ttyUSB3", "Adapter %2"}}
        << QStringList{"Adapter %2 (ttyUSB3)"};
}

void TestCommDialog::lists()
{
    QFETCH(QList<SerialPortEntry>, ports);
    QFETCH(QStringList, items);

    CCommDialog dialog(nullptr, nullptr, ports, {});
    QCOMPARE(comboItems(part<QComboBox>(dialog, "comboBox_serial")), items);
}

// Gives the lists and the stored names, then the index each box must show and the names OK must
// save. What is saved is the bare port name, never the item text with its description.
void TestCommDialog::preselection_data()
{
    QTest::addColumn<QList<SerialPortEntry>>("ports");
    QTest::addColumn<QList<NicAddress>>("addresses");
    QTest::addColumn<QString>("storedPort");
    QTest::addColumn<QString>("storedNic");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<int>("nicIndex");
    QTest::addColumn<QString>("savedPort");
    QTest::addColumn<QString>("savedNic");

    QTest::newRow("both present") << fakePorts << fakeAddresses << "ttyACM1" << "10.1.2.3"
                                  << 2 << 1 << "ttyACM1" << "10.1.2.3";
    QTest::newRow("port without description") << fakePorts << fakeAddresses << "ttyS0" << "127.0.0.1"
                                               << 1 << 2 << "ttyS0" << "127.0.0.1";
    // Before the mend OK replaced a stored choice missing from a list with the first item.
    QTest::newRow("port missing: kept after the list") << fakePorts << fakeAddresses << "ttyUSB7" << "10.1.2.3"
                                                       << 3 << 1 << "ttyUSB7" << "10.1.2.3";
    // The list has three items, 0 to 2, so the stored address is added as item 3 and selected
    // there.
    QTest::newRow("nic missing: kept after the list") << fakePorts << fakeAddresses << "ttyS0" << "192.168.99.9"
                                                      << 1 << 3 << "ttyS0" << "192.168.99.9";
    QTest::newRow("nic matched exactly, not by prefix") << fakePorts << fakeAddresses << "ttyS0" << "10.1.2.30"
                                                        << 1 << 3 << "ttyS0" << "10.1.2.30";
    // fe80::b is among the addresses but filtered out of the IPv4 list. That list has one item, so
    // the stored host follows as item 1.
    QTest::newRow("stored IPv6 host: kept after the IPv4 list")
        << fakePorts << QList<NicAddress>{{"fe80::b", false}, {"10.1.2.3", false}}
        << "ttyS0" << "fe80::b" << 1 << 1 << "ttyS0" << "fe80::b";
    // With nothing stored the first items are selected, and OK saves them: an empty choice turns
    // into ttyUSB0 and 192.168.10.20.
    QTest::newRow("nothing stored") << fakePorts << fakeAddresses << "" << ""
                                    << 0 << 0 << "ttyUSB0" << "192.168.10.20";
    // The kept name is the only item and so has index 0.
    QTest::newRow("no ports: stored name kept") << QList<SerialPortEntry>() << fakeAddresses << "ttyACM1" << "10.1.2.3"
                                                << 0 << 1 << "ttyACM1" << "10.1.2.3";
    QTest::newRow("no addresses: stored host kept") << fakePorts << QList<NicAddress>() << "ttyACM1" << "10.1.2.3"
                                                    << 2 << 0 << "ttyACM1" << "10.1.2.3";
    // Nothing to list and nothing to keep: the box stays empty at -1 and OK must save an empty
    // host.
    QTest::newRow("no addresses, nothing stored: empty host saved")
        << fakePorts << QList<NicAddress>() << "ttyACM1" << "" << 2 << -1 << "ttyACM1" << "";
}

void TestCommDialog::preselection()
{
    QFETCH(QList<SerialPortEntry>, ports);
    QFETCH(QList<NicAddress>, addresses);
    QFETCH(QString, storedPort);
    QFETCH(QString, storedNic);
    QFETCH(int, portIndex);
    QFETCH(int, nicIndex);
    QFETCH(QString, savedPort);
    QFETCH(QString, savedNic);

    // UDP is off, so the checks on ports and hosts stay out of the way and OK goes through for
    // each row.
    LinkSettings settings = makeSettings(false, true);
    settings.serialPortName = storedPort;
    settings.serverHost = storedNic;
    CCommDialog dialog(nullptr, &settings, ports, addresses);
    QCOMPARE(part<QComboBox>(dialog, "comboBox_serial")->currentIndex(), portIndex);
    QCOMPARE(part<QComboBox>(dialog, "comboBox_nic")->currentIndex(), nicIndex);

    dialog.show();
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    // The second debug line is expected when OK has a record to write to; the refusal tests and
    // the one without a record do not announce it.
    QTest::ignoreMessage(QtDebugMsg, "comm is not null ");
    part<QPushButton>(dialog, "pushButton_ok")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(settings.serialPortName, savedPort);
    QCOMPARE(settings.serverHost, savedNic);
}

// Stored choices that the lists do not offer. "present" tells whether the item shows the stored
// text itself or the marked form from absentItemText().
void TestCommDialog::storedChoiceSurvivesOk_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("stored");
    // "terminal": a link to a pseudo-terminal is made at the stored path first.
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("present");

    // In a folder of the test's own: "%1" stands for it.
    QTest::newRow("serial: by-id path")
        << "comboBox_serial" << "%1/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" << "terminal" << true;
    QTest::newRow("serial: symlink") << "comboBox_serial" << "%1/console" << "terminal" << true;
    // No link is made for this path, so it leads nowhere and the item has to be marked.
    QTest::newRow("serial: adapter unplugged, by-id path") << "comboBox_serial"
                                                          << "%1/serial/by-id/usb-Prolific-if00-port0" << "" << false;
    QTest::newRow("serial: adapter unplugged, bare name") << "comboBox_serial" << "ttyUSB7" << "" << false;
    QTest::newRow("NIC: address of an interface that is down") << "comboBox_nic" << "192.168.99.9" << "" << false;
    QTest::newRow("NIC: address matched exactly, not by prefix") << "comboBox_nic" << "10.1.2.30" << "" << false;
    // The test adds this address to the running ones. It is not offered in the list but it exists,
    // so it is shown without the mark.
    QTest::newRow("NIC: IPv6 address of a running interface") << "comboBox_nic" << "fe80::b" << "" << true;
    QTest::newRow("NIC: host name typed into the settings") << "comboBox_nic" << "console-pc" << "" << false;
}

// Opens the dialog on a choice missing from the list, clicks OK without touching anything and
// expects the record to stay as it was.
void TestCommDialog::storedChoiceSurvivesOk()
{
    QFETCH(QString, combo);
    QFETCH(QString, stored);
    QFETCH(QString, device);
    QFETCH(bool, present);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only rows with the marker go through arg(), which prints a warning when there is nothing to
    // replace.
    if (stored.contains(QLatin1String("%1")))
        stored = stored.arg(dir.path());
    // Lives until the end of the test, so the link made below has a terminal to lead to while the
    // dialog looks at it.
    PseudoTerminal line;
    if (device == QLatin1String("terminal")) {
        QVERIFY(line.isValid());
        // The folders of a by-id path do not exist in the fresh temporary folder, and a link
        // cannot be made without them.
        QVERIFY(QDir().mkpath(QFileInfo(stored).path()));
        // Creates a symbolic link at the stored path that leads to the terminal's own device.
        QVERIFY(QFile::link(line.slavePath(), stored));
    }
    const bool serial = combo == QLatin1String("comboBox_serial");
    LinkSettings settings = makeSettings(true, true);
    (serial ? settings.serialPortName : settings.serverHost) = stored;
    const QStringList before = fields(settings);
    QList<NicAddress> addresses = fakeAddresses;
    addresses.append({"fe80::b", false});

    CCommDialog dialog(nullptr, &settings, fakePorts, addresses);
    auto *box = part<QComboBox>(dialog, combo);
    const QStringList listed = serial ? QStringList{"FT232R USB UART (ttyUSB0)", " (ttyS0)", "Console (ttyACM1)"}
                                      : fakeNicItems;
    // Shown as stored, after the list, marked when its device is not there.
    QCOMPARE(comboItems(box), listed + QStringList{present ? stored : CCommDialog::absentItemText(stored)});
    // The index right behind the list, 3 for either box: the kept choice is selected and no listed
    // item takes its place.
    QCOMPARE(box->currentIndex(), listed.size());
    // Whatever the mark looks like, the user must still be able to read the stored value in it.
    QVERIFY(CCommDialog::absentItemText(stored).contains(stored));

    dialog.show();
    WarningCatcher catcher;
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    QTest::ignoreMessage(QtDebugMsg, "comm is not null ");
    QTest::mouseClick(part<QPushButton>(dialog, "pushButton_ok"), Qt::LeftButton);
    QCOMPARE(catcher.count, 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The marked text is for display alone; had OK saved the item text of an absent device, the
    // record would differ here.
    QCOMPARE(fields(settings), before);
}

// Each row holds one bad value for the active role and the warning it must raise. Row names that
// speak of a bound or reached port tell what the value could lead to; the expected result is a
// refusal throughout.
void TestCommDialog::okRefuses_data()
{
    QTest::addColumn<bool>("isServer");
    QTest::addColumn<QString>("serverPort");
    QTest::addColumn<QString>("clientHost");
    QTest::addColumn<QString>("clientPort");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const QString serverTitle = "UDP Server error";
    const QString serverText = "Please, specify valid port!";
    const QString clientTitle = "UDP Client error";
    const QString clientText = "Please, specify valid host and/or port!";

    QTest::newRow("server port empty") << true << "" << "10.1.2.99" << "5001" << serverTitle << serverText;
    QTest::newRow("server port 0 relays to no one") << true << "0" << "10.1.2.99" << "5001" << serverTitle << serverText;
    QTest::newRow("server port 00") << true << "00" << "10.1.2.99" << "5001" << serverTitle << serverText;
    QTest::newRow("server port 65536 wraps to 0") << true << "65536" << "10.1.2.99" << "5001" << serverTitle << serverText;
    // Cut to 16 bits, 65537 becomes 65537 - 65536 = 1, and 99999 in the next row becomes 34463.
    // The range has to be checked before the number is narrowed.
    QTest::newRow("regression: server port 65537 bound port 1") << true << "65537" << "10.1.2.99" << "5001" << serverTitle << serverText;
    QTest::newRow("regression: server port 99999 bound port 34463") << true << "99999" << "10.1.2.99" << "5001" << serverTitle << serverText;
    QTest::newRow("client host empty") << false << "5000" << "" << "5001" << clientTitle << clientText;
    QTest::newRow("client port empty") << false << "5000" << "10.1.2.99" << "" << clientTitle << clientText;
    QTest::newRow("client host and port empty") << false << "5000" << "" << "" << clientTitle << clientText;
    QTest::newRow("client host name accepted silently") << false << "5000" << "console-pc" << "5001" << clientTitle << clientText;
    QTest::newRow("client host typo") << false << "5000" << "192.168.1.300" << "5001" << clientTitle << clientText;
    QTest::newRow("client host with port") << false << "5000" << "10.1.2.99:5001" << "5001" << clientTitle << clientText;
    QTest::newRow("client host IPv6") << false << "5000" << "::1" << "5001" << clientTitle << clientText;
    // Address parsers in the C tradition read a leading zero as octal, so "010" would mean 8 and
    // the data would go to 192.168.1.8.
    QTest::newRow("regression: leading zero read as octal") << false << "5000" << "192.168.1.010" << "5001" << clientTitle << clientText;
    // The short form stands for 127.0.0.1. Four written-out numbers are required, so that the
    // entry is the address used.
    QTest::newRow("regression: short form 127.1") << false << "5000" << "127.1" << "5001" << clientTitle << clientText;
    // The same address as one number: 127 * 16777216 + 1 = 2130706433.
    QTest::newRow("regression: single number 2130706433") << false << "5000" << "2130706433" << "5001" << clientTitle << clientText;
    QTest::newRow("regression: unspecified 0.0.0.0") << false << "5000" << "0.0.0.0" << "5001" << clientTitle << clientText;
    QTest::newRow("regression: broadcast 255.255.255.255") << false << "5000" << "255.255.255.255" << "5001" << clientTitle << clientText;
    // 224 to 239 in the first number is the multicast range. The client host must be a single
    // machine; groups have their own box.
    QTest::newRow("regression: multicast 224.0.0.1") << false << "5000" << "224.0.0.1" << "5001" << clientTitle << clientText;
    QTest::newRow("regression: multicast 239.255.255.250") << false << "5000" << "239.255.255.250" << "5001" << clientTitle << clientText;
    QTest::newRow("client host reserved 240.0.0.1") << false << "5000" << "240.0.0.1" << "5001" << clientTitle << clientText;
    QTest::newRow("client host in 0.0.0.0/8") << false << "5000" << "0.1.2.3" << "5001" << clientTitle << clientText;
    // Blanks around a host are refused and not trimmed, unlike those around a multicast group.
    QTest::newRow("client host with blank before") << false << "5000" << " 10.1.2.99" << "5001" << clientTitle << clientText;
    QTest::newRow("client host with blank after") << false << "5000" << "10.1.2.99 " << "5001" << clientTitle << clientText;
    QTest::newRow("client port 0 unreachable") << false << "5000" << "10.1.2.99" << "0" << clientTitle << clientText;
    QTest::newRow("client port 00") << false << "5000" << "10.1.2.99" << "00" << clientTitle << clientText;
    QTest::newRow("client port 65536 wraps to 0") << false << "5000" << "10.1.2.99" << "65536" << clientTitle << clientText;
    QTest::newRow("regression: client port 65537 bound port 1") << false << "5000" << "10.1.2.99" << "65537" << clientTitle << clientText;
    QTest::newRow("regression: client port 99999 bound port 34463") << false << "5000" << "10.1.2.99" << "99999" << clientTitle << clientText;
}

// Types bad values, clicks OK and expects one warning, an open dialog with the entries still in it
// and an untouched record.
void TestCommDialog::okRefuses()
{
    QFETCH(bool, isServer);
    QFETCH(QString, serverPort);
    QFETCH(QString, clientHost);
    QFETCH(QString, clientPort);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // The record starts out valid and with UDP off, so any value that leaks from the widgets shows
    // up as a difference.
    LinkSettings settings = makeSettings(false, isServer, "5000", "10.1.2.99", "5001");
    const QStringList before = fields(settings);
    CCommDialog dialog(nullptr, &settings, fakePorts, fakeAddresses);
    dialog.show();
    QSignalSpy finished(&dialog, &QDialog::finished);

    // The entries are typed, so the port fields' validator has its say.
    part<QCheckBox>(dialog, "checkBox_useudp")->click();
    // Fields of the active role are typed key by key. Those of the other role are disabled and
    // take no keys, so setText() fills them.
    auto retype = [&](const char *name, const QString &value) {
        auto *edit = part<QLineEdit>(dialog, name);
        edit->clear();
        if (edit->isEnabled())
            QTest::keyClicks(edit, value);
        else
            edit->setText(value);
        // Shows that the validator let the text in: 99999 has as many digits as 65535 and counts
        // as unfinished, not as invalid. It is left to OK to refuse it.
        QCOMPARE(edit->text(), value);
    };
    retype("lineEdit_server_port", serverPort);
    retype("lineEdit_client_host", clientHost);
    retype("lineEdit_client_port", clientPort);

    WarningCatcher catcher;
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    QTest::mouseClick(part<QPushButton>(dialog, "pushButton_ok"), Qt::LeftButton);

    // Exactly one box, even when host and port are both wrong.
    QCOMPARE(catcher.count, 1);
    QCOMPARE(catcher.title, title);
    QCOMPARE(catcher.text, text);
    QCOMPARE(catcher.icon, QMessageBox::Warning);
    QCOMPARE(catcher.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(catcher.parent, &dialog);

    QVERIFY(dialog.isVisible());
    // The dialog must not have finished at all, neither accepted nor rejected.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(fields(settings), before);
    // The bad entries stay as typed, so the user can correct them in place.
    QCOMPARE(part<QLineEdit>(dialog, "lineEdit_server_port")->text(), serverPort);
    QCOMPARE(part<QLineEdit>(dialog, "lineEdit_client_host")->text(), clientHost);
    QCOMPARE(part<QLineEdit>(dialog, "lineEdit_client_port")->text(), clientPort);
    QVERIFY(part<QCheckBox>(dialog, "checkBox_useudp")->isChecked());
}

// A refusal must leave the dialog usable: the same dialog is corrected and accepted on the second
// click.
void TestCommDialog::okAfterRefusalSaves()
{
    // The port is fine and only the host is wrong, since a name is no numeric address.
    LinkSettings settings = makeSettings(true, false, "5000", "console-pc", "5001");
    CCommDialog dialog(nullptr, &settings, fakePorts, fakeAddresses);
    dialog.show();
    auto *ok = part<QPushButton>(dialog, "pushButton_ok");

    WarningCatcher catcher;
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    ok->click();
    QCOMPARE(catcher.count, 1);
    // The record held this host from the start, so the check shows that the refusal did not clear
    // or replace it.
    QCOMPARE(settings.clientHost, QString("console-pc"));

    auto *host = part<QLineEdit>(dialog, "lineEdit_client_host");
    host->clear();
    QTest::keyClicks(host, "10.1.2.50");
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    QTest::ignoreMessage(QtDebugMsg, "comm is not null ");
    ok->click();
    // The catcher is still polling, so a count that stays at 1 proves that the second click raised
    // no warning.
    QCOMPARE(catcher.count, 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(settings.clientHost, QString("10.1.2.50"));
}

// Values that OK must take. With UDP off nothing is checked, and with UDP on only the active role
// is, so bad entries of the other role are saved as they stand.
void TestCommDialog::okAccepts_data()
{
    QTest::addColumn<bool>("useUdp");
    QTest::addColumn<bool>("isServer");
    QTest::addColumn<QString>("serverPort");
    QTest::addColumn<QString>("clientHost");
    QTest::addColumn<QString>("clientPort");

    QTest::newRow("udp off: nothing tested") << false << true << "" << "console-pc" << "0";
    QTest::newRow("udp off, client role: nothing tested") << false << false << "0" << "" << "";
    QTest::newRow("server: client entries saved as they stand") << true << true << "5000" << "console-pc" << "";
    QTest::newRow("server: highest port") << true << true << "65535" << "" << "0";
    QTest::newRow("server: port 1") << true << true << "1" << "" << "";
    QTest::newRow("client: server entries saved as they stand") << true << false << "0" << "10.1.2.99" << "5001";
    QTest::newRow("client: loopback host") << true << false << "" << "127.0.0.1" << "65535";
    // This may be the broadcast address of a network, but that depends on its mask, which the
    // dialog does not ask for. It is accepted as a host.
    QTest::newRow("client: broadcast-capable host") << true << false << "" << "192.168.10.255" << "1";
    QTest::newRow("client: plain unicast 192.168.1.10") << true << false << "" << "192.168.1.10" << "5001";
    QTest::newRow("client: 10.0.0.255") << true << false << "" << "10.0.0.255" << "5001";
    QTest::newRow("client: zero octets inside 10.0.0.1") << true << false << "" << "10.0.0.1" << "5001";
    // The top of the accepted range: the next first number, 224, begins the multicast addresses
    // refused above.
    QTest::newRow("client: last unicast 223.255.255.254") << true << false << "" << "223.255.255.254" << "5001";
}

void TestCommDialog::okAccepts()
{
    QFETCH(bool, useUdp);
    QFETCH(bool, isServer);
    QFETCH(QString, serverPort);
    QFETCH(QString, clientHost);
    QFETCH(QString, clientPort);

    // The stored choices are all on the lists, so OK writes back the record it was given.
    const LinkSettings original = makeSettings(useUdp, isServer, serverPort, clientHost, clientPort);
    // The dialog gets a default record with another port name, not the expected one. Values that
    // match at the end have come through the widgets.
    LinkSettings settings;
    settings.serialPortName = "ttyUSB0";
    CCommDialog dialog(nullptr, &settings, fakePorts, fakeAddresses);
    dialog.show();
    QSignalSpy accepted(&dialog, &QDialog::accepted);

    // Enter the values through the widgets, whatever is enabled.
    if (useUdp)
        part<QCheckBox>(dialog, "checkBox_useudp")->click();
    // setChecked() works on a disabled button too, where click() would do nothing; the rows with
    // UDP off need that.
    part<QRadioButton>(dialog, isServer ? "radioButton_server" : "radioButton_client")->setChecked(true);
    part<QComboBox>(dialog, "comboBox_serial")->setCurrentIndex(1);
    part<QComboBox>(dialog, "comboBox_nic")->setCurrentIndex(1);
    // setText() passes by the validator and works on disabled fields, so each row can set all
    // three entries.
    part<QLineEdit>(dialog, "lineEdit_server_port")->setText(serverPort);
    part<QLineEdit>(dialog, "lineEdit_client_host")->setText(clientHost);
    part<QLineEdit>(dialog, "lineEdit_client_port")->setText(clientPort);

    WarningCatcher catcher;
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    QTest::ignoreMessage(QtDebugMsg, "comm is not null ");
    QTest::mouseClick(part<QPushButton>(dialog, "pushButton_ok"), Qt::LeftButton);

    QCOMPARE(catcher.count, 0);
    QCOMPARE(accepted.count(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(fields(settings), fields(original));
}

// A null record is allowed: OK still accepts and closes. UDP is off in such a dialog, so the empty
// port fields raise no warning.
void TestCommDialog::okWithoutSettingsSavesNothing()
{
    CCommDialog dialog(nullptr, nullptr, fakePorts, fakeAddresses);
    dialog.show();
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    part<QPushButton>(dialog, "pushButton_ok")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

// The three ways to leave without OK.
void TestCommDialog::closingWithoutOkChangesNothing_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape key") << "escape";
    QTest::newRow("title bar") << "close";
}

// Changes entries of both roles and the UDP box, leaves without OK and expects the record to be as
// before.
void TestCommDialog::closingWithoutOkChangesNothing()
{
    QFETCH(QString, how);

    LinkSettings settings = makeSettings(true, true);
    const QStringList before = fields(settings);
    CCommDialog dialog(nullptr, &settings, fakePorts, fakeAddresses);
    dialog.show();
    QSignalSpy rejected(&dialog, &QDialog::rejected);

    part<QComboBox>(dialog, "comboBox_serial")->setCurrentIndex(2);
    part<QComboBox>(dialog, "comboBox_nic")->setCurrentIndex(0);
    // The steps follow what is enabled: the server port while server is selected, the client host
    // after the switch of role, and the UDP box last, because unticking it disables both.
    QTest::keyClicks(part<QLineEdit>(dialog, "lineEdit_server_port"), "1");
    part<QRadioButton>(dialog, "radioButton_client")->click();
    auto *host = part<QLineEdit>(dialog, "lineEdit_client_host");
    host->clear();
    QTest::keyClicks(host, "10.9.9.9");
    part<QCheckBox>(dialog, "checkBox_useudp")->click();

    if (how == "cancel")
        QTest::mouseClick(part<QPushButton>(dialog, "pushButton_cancel"), Qt::LeftButton);
    else if (how == "escape")
        QTest::keyClick(host, Qt::Key_Escape);
    else
        dialog.close();

    // Each way must end in one rejected signal, so a caller can treat them alike.
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(fields(settings), before);
}

// The fixed-size form had no room to spare: the new entries must not cover another.
void TestCommDialog::multicastEntriesFitTheForm()
{
    CCommDialog dialog(nullptr, nullptr, {}, {});
    auto *group = part<QGroupBox>(dialog, "groupBox_2");
    // The widgets that form_data() does not list; their places are checked by rule and not by
    // fixed numbers.
    const QStringList added = {"label_relayto", "comboBox_relayto", "label_ttl", "lineEdit_ttl",
                               "label_receive", "comboBox_receive"};
    // Direct children only. An editable combo box has a line edit inside it, whose position counts
    // from the combo box and would give false overlaps.
    const QList<QWidget *> all = group->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (const QString &name : added) {
        auto *widget = part<QWidget>(dialog, name);
        QVERIFY2(widget && widget->parentWidget() == group, qPrintable(name));
        // Both rectangles are in the group box's coordinates. contentsRect() leaves out its
        // margins, and on failure the message gives the widget's place and size.
        QVERIFY2(group->contentsRect().contains(widget->geometry()), qPrintable(name + QStringLiteral(" %1,%2 %3x%4").arg(widget->x()).arg(widget->y()).arg(widget->width()).arg(widget->height())));
        // Compares with old and new siblings alike. Rectangles that merely touch do not intersect,
        // so neighbours may stand edge to edge.
        for (QWidget *other : all) {
            if (other != widget)
                QVERIFY2(!widget->geometry().intersects(other->geometry()),
                         qPrintable(name + QStringLiteral(" covers ") + other->objectName()));
        }
    }
    QCOMPARE(shownText(part<QLabel>(dialog, "label_relayto")), QString("Relay to:"));
    QCOMPARE(shownText(part<QLabel>(dialog, "label_receive")), QString("Receive:"));
    QCOMPARE(shownText(part<QLabel>(dialog, "label_ttl")), QString("TTL:"));
    for (const char *name : {"comboBox_relayto", "comboBox_receive"}) {
        auto *box = part<QComboBox>(dialog, name);
        // Editable, because a group address is typed in; the list itself offers nothing but
        // broadcast.
        QVERIFY(box->isEditable());
        QCOMPARE(comboItems(box), QStringList{"broadcast"});
        // The tip with the address range is demanded of the relay box only; the second condition
        // lets the receive box pass without it.
        QVERIFY(box->toolTip().contains("239.") || QByteArray(name) == "comboBox_receive");
    }
    QVERIFY(part<QComboBox>(dialog, "comboBox_relayto")->toolTip().contains("239.0.0.0/8"));
    auto *ttl = qobject_cast<const QIntValidator *>(part<QLineEdit>(dialog, "lineEdit_ttl")->validator());
    QVERIFY(ttl);
    // Unlike the port fields, the lower bound here is already the smallest value OK accepts.
    QCOMPARE(ttl->bottom(), 1);
    QCOMPARE(ttl->top(), 255);
    // The value shown without a record, which the tests below also expect from a default record.
    QCOMPARE(part<QLineEdit>(dialog, "lineEdit_ttl")->text(), QString("8"));
}

// Borrows the rows of enabledStates(), so a state added there is tested for the multicast entries
// too.
void TestCommDialog::multicastEntriesEnabled_data()
{
    enabledStates_data();
}

// Relay group and TTL belong to the server role, the receive group to the client role. With UDP
// off neither condition holds and all six must be disabled.
void TestCommDialog::multicastEntriesEnabled()
{
    QFETCH(bool, useUdp);
    QFETCH(bool, isServer);
    QFETCH(QStringList, clicks);
    QFETCH(QString, expected);

    LinkSettings settings = makeSettings(useUdp, isServer);
    CCommDialog dialog(nullptr, &settings, fakePorts, fakeAddresses);
    dialog.show();
    // Repeats the clicks in the order of the row, because the role buttons react only while UDP is
    // ticked.
    for (const QString &name : qAsConst(clicks))
        part<QAbstractButton>(dialog, name)->click();
    for (const char *name : {"label_relayto", "comboBox_relayto", "label_ttl", "lineEdit_ttl"})
        QVERIFY2(part<QWidget>(dialog, name)->isEnabled() == (expected == "server"), name);
    for (const char *name : {"label_receive", "comboBox_receive"})
        QVERIFY2(part<QWidget>(dialog, name)->isEnabled() == (expected == "client"), name);
}

// Each row holds what is stored, what is typed and what must be saved. Broadcast is stored as an
// empty group but shown as the word "broadcast".
void TestCommDialog::multicastEntriesSaved_data()
{
    QTest::addColumn<bool>("isServer");
    QTest::addColumn<QString>("storedRelay");
    QTest::addColumn<QString>("storedReceive");
    QTest::addColumn<int>("storedTtl");
    QTest::addColumn<QString>("relayText");
    QTest::addColumn<QString>("receiveText");
    QTest::addColumn<QString>("ttlText");
    QTest::addColumn<QString>("savedRelay");
    QTest::addColumn<QString>("savedReceive");
    QTest::addColumn<int>("savedTtl");

    // Empty texts below mean: leave the box as the dialog showed it.
    QTest::newRow("nothing stored: broadcast, TTL 8") << true << "" << "" << 8 << "" << "" << "" << "" << "" << 8;
    QTest::newRow("stored groups shown and kept") << false << "239.1.1.1" << "239.2.2.2" << 16 << "" << "" << ""
                                                  << "239.1.1.1" << "239.2.2.2" << 16;
    QTest::newRow("relay to a group, TTL 1") << true << "" << "" << 8 << "239.192.0.1" << "" << "1"
                                             << "239.192.0.1" << "" << 1;
    // The lowest group accepted, the first address after 224.0.0.x, together with the highest TTL.
    QTest::newRow("relay TTL 255") << true << "" << "" << 8 << "224.0.1.0" << "" << "255" << "224.0.1.0" << "" << 255;
    // The word is turned back into an empty string, so it never reaches the record as if it were
    // an address.
    QTest::newRow("relay back to broadcast") << true << "239.1.1.1" << "" << 8 << "broadcast" << "" << ""
                                             << "" << "" << 8;
    // Blanks around a group are cut off before it is checked and saved.
    QTest::newRow("receive a group, blanks trimmed") << false << "" << "" << 8 << "" << " 239.5.6.7 " << ""
                                                     << "" << "239.5.6.7" << 8;
    // "-" is the table's sign for clearing the box, since an empty text already means to leave it
    // alone.
    QTest::newRow("receive box emptied means broadcast") << false << "" << "239.2.2.2" << 8 << "" << "-" << ""
                                                         << "" << "" << 8;
    // Broadcast does not have its TTL checked, so "0" raises no warning. It is not saved either:
    // the stored 16 stays.
    QTest::newRow("broadcast: a TTL out of range keeps the stored one") << true << "" << "" << 16 << "" << ""
                                                                         << "0" << "" << "" << 16;
    // Only the active role is checked, as with hosts and ports.
    QTest::newRow("client: relay entries saved as they stand") << false << "" << "" << 8 << "not a group" << ""
                                                               << "" << "not a group" << "" << 8;
}

// Checks what the dialog shows for the stored values, types the texts of the row and compares what
// OK saved.
void TestCommDialog::multicastEntriesSaved()
{
    QFETCH(bool, isServer);
    QFETCH(QString, storedRelay);
    QFETCH(QString, storedReceive);
    QFETCH(int, storedTtl);
    QFETCH(QString, relayText);
    QFETCH(QString, receiveText);
    QFETCH(QString, ttlText);
    QFETCH(QString, savedRelay);
    QFETCH(QString, savedReceive);
    QFETCH(int, savedTtl);

    LinkSettings settings = makeSettings(true, isServer);
    settings.relayGroup = storedRelay;
    settings.receiveGroup = storedReceive;
    settings.relayTtl = storedTtl;
    // Taken after the groups are set, but fields() does not include them; it covers the other
    // entries, which OK must leave as they are.
    const QStringList before = fields(settings);
    CCommDialog dialog(nullptr, &settings, fakePorts, fakeAddresses);
    dialog.show();
    auto *relay = part<QComboBox>(dialog, "comboBox_relayto");
    auto *receive = part<QComboBox>(dialog, "comboBox_receive");
    QCOMPARE(relay->currentText(), storedRelay.isEmpty() ? QString("broadcast") : storedRelay);
    QCOMPARE(receive->currentText(), storedReceive.isEmpty() ? QString("broadcast") : storedReceive);
    QCOMPARE(part<QLineEdit>(dialog, "lineEdit_ttl")->text(), QString::number(storedTtl));

    if (!relayText.isEmpty())
        relay->setEditText(relayText);
    // Resolves the table's sign "-" into a really empty box.
    if (!receiveText.isEmpty())
        receive->setEditText(receiveText == "-" ? QString() : receiveText);
    // Goes in past the validator, so that a value such as "0" gets as far as OK.
    if (!ttlText.isEmpty())
        part<QLineEdit>(dialog, "lineEdit_ttl")->setText(ttlText);

    WarningCatcher catcher;
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    QTest::ignoreMessage(QtDebugMsg, "comm is not null ");
    part<QPushButton>(dialog, "pushButton_ok")->click();
    QCOMPARE(catcher.count, 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(settings.relayGroup, savedRelay);
    QCOMPARE(settings.receiveGroup, savedReceive);
    QCOMPARE(settings.relayTtl, savedTtl);
    QCOMPARE(fields(settings), before);
}

// Groups and TTLs that OK must refuse. The title tells the role, while the text tells whether the
// group or the TTL is at fault.
void TestCommDialog::multicastEntriesRefused_data()
{
    QTest::addColumn<bool>("isServer");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("ttl");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const QString groupText = "Please, specify broadcast or a multicast group (224.0.0.0 to 239.255.255.255, not 224.0.0.x)!";
    const QString ttlText = "Please, specify a TTL from 1 to 255!";
    // An address of the form 224.0.0.x is multicast, but routers do not forward that block, and
    // the dialog does not take it.
    QTest::newRow("relay to a local-network group") << true << "224.0.0.251" << "8" << "UDP Server error" << groupText;
    QTest::newRow("relay to a unicast address") << true << "10.1.2.99" << "8" << "UDP Server error" << groupText;
    QTest::newRow("relay to a name") << true << "studios" << "8" << "UDP Server error" << groupText;
    // A TTL is demanded only along with a relay group, so the TTL rows carry a valid one; with
    // broadcast the same entry would pass.
    QTest::newRow("relay TTL empty") << true << "239.1.2.3" << "" << "UDP Server error" << ttlText;
    QTest::newRow("relay TTL 0") << true << "239.1.2.3" << "0" << "UDP Server error" << ttlText;
    QTest::newRow("relay TTL 256") << true << "239.1.2.3" << "256" << "UDP Server error" << ttlText;
    // The address is not taken for the word "broadcast"; only the word or an empty box means that.
    QTest::newRow("receive a broadcast address") << false << "255.255.255.255" << "8" << "UDP Client error" << groupText;
    // Refused for the same reason as in a client host: "01" could be read as octal.
    QTest::newRow("receive a group with a leading zero") << false << "239.01.2.3" << "8" << "UDP Client error" << groupText;
}

// Puts the row's group into the box of its role, clicks OK and expects one warning and nothing
// saved.
void TestCommDialog::multicastEntriesRefused()
{
    QFETCH(bool, isServer);
    QFETCH(QString, group);
    QFETCH(QString, ttl);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // Hosts and ports in this record are valid, so the warning can only come from the multicast
    // entries.
    LinkSettings settings = makeSettings(true, isServer);
    CCommDialog dialog(nullptr, &settings, fakePorts, fakeAddresses);
    dialog.show();
    part<QComboBox>(dialog, isServer ? "comboBox_relayto" : "comboBox_receive")->setEditText(group);
    // Set past the validator, as a stored value would be.
    part<QLineEdit>(dialog, "lineEdit_ttl")->setText(ttl);

    WarningCatcher catcher;
    QTest::ignoreMessage(QtDebugMsg, "OK CLICK.. ");
    part<QPushButton>(dialog, "pushButton_ok")->click();
    QCOMPARE(catcher.count, 1);
    QCOMPARE(catcher.title, title);
    QCOMPARE(catcher.text, text);
    QVERIFY(dialog.isVisible());
    // Both groups were empty at the start, and a refused group must not get into the record.
    QVERIFY(settings.relayGroup.isEmpty() && settings.receiveGroup.isEmpty());
    // 8 is what the default record holds, so neither "0" nor "256" was written.
    QCOMPARE(settings.relayTtl, 8);
}

LEVMARK_TEST_MAIN(TestCommDialog)

#include "tst_commdialog.moc"
