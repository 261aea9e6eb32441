#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "mylabel.h"
#include "screenplacement.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"
#include "widgettestsupport.h"

#include <QScreen>
#include <QSettings>

Q_DECLARE_METATYPE(QMargins)

namespace {

void resetStore()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore().clear();
}

// A geometry as a bigger monitor or a hand edit leaves it in the store.
QByteArray savedGeometry(const QRect &geometry, Qt::WindowStates state)
{
    QWidget window;
    window.setGeometry(geometry);
    window.setWindowState(state);
    return window.saveGeometry();
}

// The store as a person typed it in an editor: UTF-8, no escapes, no quotes.
void writeStoreByHand(const QByteArray &lines)
{
    const QString path = SettingsStore().fileName();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write("[General]\n" + lines) > 0);
}

QString caption(MainWindow &w, const char *name)
{
    return w.findChild<myLabel *>(QString::fromLatin1(name))->text();
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init() { resetStore(); }

    void screenIndex_data();
    void screenIndex();
    void emptyStoreGivesDefaultsAndWritesEveryKey();
    void everyKeyRoundTrips();
    void multicastKeysOnlyWhenChosen_data();
    void multicastKeysOnlyWhenChosen();
    void handEditedTtl_data();
    void handEditedTtl();
    void storedEmptyCaptionStaysEmpty();
    void oddStoredValuesAreTolerated();
    void geometryIsRestored();
    void fitToScreen_data();
    void fitToScreen();
    void oversizedGeometryFitsTheScreen_data();
    void oversizedGeometryFitsTheScreen();
    void handEditedTextReadsAsTyped_data();
    void handEditedTextReadsAsTyped();
};

void TestSettings::screenIndex_data()
{
    QTest::addColumn<int>("frameX");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<int>("index");

    const QList<QRect> sideBySide = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1920, 1040)};
    QTest::newRow("one screen") << 5000 << false << QList<QRect>{QRect(0, 0, 1920, 1040)} << 0;
    QTest::newRow("last column of screen 0") << 1919 << false << sideBySide << 0;
    QTest::newRow("first column of screen 1") << 1920 << false << sideBySide << 1;
    QTest::newRow("maximized on screen 1, frame 8 px left of it") << 1912 << true << sideBySide << 1;
    QTest::newRow("maximized on screen 0") << -8 << true << sideBySide << 0;
    QTest::newRow("left of every screen counts as the first") << -500 << false << sideBySide << 0;
    QTest::newRow("right of every screen stays a valid index") << 4000 << false << sideBySide << 1;
}

void TestSettings::screenIndex()
{
    QFETCH(int, frameX);
    QFETCH(bool, maximized);
    QFETCH(QList<QRect>, screens);
    QFETCH(int, index);
    QCOMPARE(screenIndexForWindow(frameX, maximized, screens), index);
}

void TestSettings::emptyStoreGivesDefaultsAndWritesEveryKey()
{
    {
        MainWindow w;
        QCOMPARE(caption(w, "labelMeter1"), QStringLiteral("Prog"));
        QCOMPARE(caption(w, "labelMeter2"), QStringLiteral("Sub"));
        QCOMPARE(caption(w, "labelMeter3"), QStringLiteral("CRM"));
        const LinkSettings &link = w.currentLinkSettings();
        QVERIFY(!link.isServer);
        QVERIFY(!link.useUdp);
        QVERIFY(link.serialPortName.isEmpty() && link.serverHost.isEmpty() && link.serverPort.isEmpty()
                && link.clientHost.isEmpty() && link.clientPort.isEmpty());
        QCOMPARE(w.size(), QSize(986, 580));
        QCOMPARE(w.pos(), QGuiApplication::primaryScreen()->geometry().topLeft());
    }
    SettingsStore settings;
    const QStringList keys = {"is_server",   "use_udp",     "serialport",  "server_host",
                              "server_port", "client_host", "client_port", "labelMeter1",
                              "labelMeter2", "labelMeter3", "current_screen", "geometry"};
    QStringList stored = settings.allKeys();
    stored.sort();
    QStringList expected = keys;
    expected.sort();
    QCOMPARE(stored, expected);
    QCOMPARE(settings.value("current_screen").toInt(), 0);
    QCOMPARE(settings.value("labelMeter3").toString(), QStringLiteral("CRM"));
    QVERIFY(!settings.value("geometry").toByteArray().isEmpty());
}

void TestSettings::everyKeyRoundTrips()
{
    {
        MainWindow w;
        LinkSettings &link = MainWindowTestAccess::linkSettings(w);
        link.isServer = true;
        link.useUdp = true;
        link.serialPortName = QStringLiteral("ttyUSB7");
        link.serverHost = QStringLiteral("192.0.2.10");
        link.serverPort = QStringLiteral("5001");
        link.clientHost = QStringLiteral("192.0.2.20");
        link.clientPort = QStringLiteral("5002");
        w.findChild<myLabel *>(QStringLiteral("labelMeter1"))->setText(QStringLiteral("Programme"));
        w.findChild<myLabel *>(QStringLiteral("labelMeter2"))->setText(QStringLiteral("Aux"));
        w.findChild<myLabel *>(QStringLiteral("labelMeter3"))->setText(QStringLiteral("Studio"));
    }
    SettingsStore settings;
    QCOMPARE(settings.value("is_server").toBool(), true);
    QCOMPARE(settings.value("use_udp").toBool(), true);
    QCOMPARE(settings.value("serialport").toString(), QStringLiteral("ttyUSB7"));
    QCOMPARE(settings.value("server_host").toString(), QStringLiteral("192.0.2.10"));
    QCOMPARE(settings.value("server_port").toString(), QStringLiteral("5001"));
    QCOMPARE(settings.value("client_host").toString(), QStringLiteral("192.0.2.20"));
    QCOMPARE(settings.value("client_port").toString(), QStringLiteral("5002"));

    MainWindow again;
    const LinkSettings &link = again.currentLinkSettings();
    QVERIFY(link.isServer);
    QVERIFY(link.useUdp);
    QCOMPARE(link.serialPortName, QStringLiteral("ttyUSB7"));
    QCOMPARE(link.serverHost, QStringLiteral("192.0.2.10"));
    QCOMPARE(link.serverPort, QStringLiteral("5001"));
    QCOMPARE(link.clientHost, QStringLiteral("192.0.2.20"));
    QCOMPARE(link.clientPort, QStringLiteral("5002"));
    QCOMPARE(caption(again, "labelMeter1"), QStringLiteral("Programme"));
    QCOMPARE(caption(again, "labelMeter2"), QStringLiteral("Aux"));
    QCOMPARE(caption(again, "labelMeter3"), QStringLiteral("Studio"));
}

void TestSettings::multicastKeysOnlyWhenChosen_data()
{
    QTest::addColumn<QString>("relayGroup");
    QTest::addColumn<int>("relayTtl");
    QTest::addColumn<QString>("receiveGroup");
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("broadcast: the old keys alone") << "" << 8 << "" << QStringList();
    QTest::newRow("relay to a group") << "239.192.0.1" << 8 << "" << QStringList{"relay_group"};
    QTest::newRow("relay TTL 1 with the broadcast") << "" << 1 << "" << QStringList{"relay_ttl"};
    QTest::newRow("everything chosen") << "239.192.0.1" << 32 << "239.192.0.2"
                                       << QStringList{"receive_group", "relay_group", "relay_ttl"};
}

// A store without the new keys means the broadcast, so they are written only for
// another choice, and removed again when the broadcast comes back.
void TestSettings::multicastKeysOnlyWhenChosen()
{
    QFETCH(QString, relayGroup);
    QFETCH(int, relayTtl);
    QFETCH(QString, receiveGroup);
    QFETCH(QStringList, keys);

    {
        SettingsStore settings;
        settings.setValue("relay_group", "239.9.9.9");
        settings.setValue("relay_ttl", 99);
        settings.setValue("receive_group", "239.9.9.8");
    }
    {
        MainWindow w;
        LinkSettings &link = MainWindowTestAccess::linkSettings(w);
        QCOMPARE(link.relayGroup, QStringLiteral("239.9.9.9"));
        QCOMPARE(link.relayTtl, 99);
        QCOMPARE(link.receiveGroup, QStringLiteral("239.9.9.8"));
        link.relayGroup = relayGroup;
        link.relayTtl = relayTtl;
        link.receiveGroup = receiveGroup;
    }
    SettingsStore settings;
    QStringList written;
    for (const char *key : {"receive_group", "relay_group", "relay_ttl"}) {
        if (settings.contains(key))
            written << key;
    }
    QCOMPARE(written, keys);

    MainWindow again;
    const LinkSettings &link = again.currentLinkSettings();
    QCOMPARE(link.relayGroup, relayGroup);
    QCOMPARE(link.relayTtl, relayTtl);
    QCOMPARE(link.receiveGroup, receiveGroup);
}

void TestSettings::handEditedTtl_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("ttl");

    QTest::newRow("missing") << QByteArray() << 8;
    QTest::newRow("a number") << QByteArray("relay_ttl=16\n") << 16;
    // The link refuses 0 with its reason, and the dialog asks for a valid one.
    QTest::newRow("not a number") << QByteArray("relay_ttl=eight\n") << 0;
}

void TestSettings::handEditedTtl()
{
    QFETCH(QByteArray, line);
    QFETCH(int, ttl);

    writeStoreByHand("serialport=ttyUSB7\n" + line);
    MainWindow w;
    QCOMPARE(w.currentLinkSettings().relayTtl, ttl);
}

void TestSettings::storedEmptyCaptionStaysEmpty()
{
    SettingsStore().setValue("labelMeter2", QString());
    MainWindow w;
    QCOMPARE(caption(w, "labelMeter1"), QStringLiteral("Prog"));
    QCOMPARE(caption(w, "labelMeter2"), QString());
}

void TestSettings::oddStoredValuesAreTolerated()
{
    SettingsStore settings;
    settings.setValue("current_screen", 7);
    settings.setValue("geometry", QByteArray("not a geometry"));
    settings.sync();
    MainWindow w;
    QCOMPARE(w.size(), QSize(986, 580));
}

void TestSettings::geometryIsRestored()
{
    // The test screen (800 x 600) is smaller than the design: the first restore fits
    // the window to it, and from then on the window comes back as it was.
    QRect fitted;
    for (int start = 0; start < 3; ++start) {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (start > 0)
            QTRY_VERIFY(w.screen()->availableGeometry().contains(w.frameGeometry()));
        if (start == 0) {
            w.resize(1200, 800);
        } else if (start == 1) {
            fitted = w.geometry();
        } else {
            QCOMPARE(w.geometry(), fitted);
        }
        QCoreApplication::processEvents();
    }
}

void TestSettings::fitToScreen_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("fitted");

    const QRect wide(0, 0, 1920, 1200);
    const QMargins none;
    QTest::newRow("fits: left as it is") << QRect(100, 80, 986, 580) << none << wide << QRect(100, 80, 986, 580);
    QTest::newRow("fits, other shape: left as it is")
        << QRect(0, 0, 1200, 1200) << none << wide << QRect(0, 0, 1200, 1200);
    QTest::newRow("exactly the area") << wide << none << wide << wide;
    QTest::newRow("past the right edge: moves in") << QRect(1500, 100, 986, 580) << none << wide
                                                   << QRect(934, 100, 986, 580);
    QTest::newRow("above and left of the area: moves in") << QRect(-300, -40, 986, 580) << none << wide
                                                          << QRect(0, 0, 986, 580);
    QTest::newRow("4000 x 2400 on 1920 x 1200 (CRM meters off the screen)")
        << QRect(0, 0, 4000, 2400) << none << wide << QRect(0, 0, 1920, 1129);
    QTest::newRow("99999 x 99999 (never painted, 2.3 GB, crashed)")
        << QRect(0, 0, 99999, 99999) << none << wide << QRect(0, 0, 1920, 1129);
    QTest::newRow("too tall only: shrinks to the design's shape")
        << QRect(0, 0, 1000, 1300) << none << wide << QRect(0, 0, 1920, 1129);
    QTest::newRow("title bar and borders fit too")
        << QRect(1, 30, 4000, 2400) << QMargins(1, 30, 1, 1) << wide << QRect(1, 30, 1918, 1128);
    QTest::newRow("below a top panel") << QRect(0, 0, 4000, 2400) << none << QRect(0, 32, 1920, 1168)
                                       << QRect(0, 32, 1920, 1129);
    QTest::newRow("second screen keeps to its own area")
        << QRect(1920, 0, 3000, 2000) << none << QRect(1920, 0, 1280, 1024) << QRect(1920, 0, 1280, 752);
    QTest::newRow("portrait screen") << QRect(0, 0, 4000, 2400) << none << QRect(0, 0, 1080, 1920)
                                     << QRect(0, 0, 1080, 635);
    QTest::newRow("screen smaller than the design") << QRect(0, 0, 986, 580) << none << QRect(0, 0, 800, 600)
                                                    << QRect(0, 0, 800, 470);
}

void TestSettings::fitToScreen()
{
    QFETCH(QRect, geometry);
    QFETCH(QMargins, frame);
    QFETCH(QRect, available);
    QFETCH(QRect, fitted);
    const QRect result = ::fitToScreen(geometry, frame, available);
    QCOMPARE(result, fitted);
    QVERIFY(available.contains(result.marginsAdded(frame)));
}

void TestSettings::oversizedGeometryFitsTheScreen_data()
{
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<int>("stateFlags");

    QTest::newRow("99999 x 99999 (never painted, 2.3 GB, crashed)") << QRect(0, 20, 99999, 99999)
                                                                   << int(Qt::WindowNoState);
    QTest::newRow("4000 x 2400 (CRM meters off the screen)") << QRect(0, 20, 4000, 2400) << int(Qt::WindowNoState);
    QTest::newRow("4000 x 2400 far right") << QRect(30000, 5000, 4000, 2400) << int(Qt::WindowNoState);
    QTest::newRow("99999 x 99999, full screen") << QRect(0, 20, 99999, 99999)
                                               << int(Qt::WindowFullScreen);
    QTest::newRow("99999 x 99999, maximized") << QRect(0, 20, 99999, 99999)
                                             << int(Qt::WindowMaximized);
}

void TestSettings::oversizedGeometryFitsTheScreen()
{
    QFETCH(QRect, stored);
    QFETCH(int, stateFlags);
    const Qt::WindowStates state(stateFlags);
    SettingsStore().setValue(SettingsKey::Geometry, savedGeometry(stored, state));

    {
        MainWindow w;
        QCOMPARE(w.windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized), state);
        PaintCounter paints(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QScreen *screen = w.screen();
        if (state & Qt::WindowFullScreen) {
            QTRY_COMPARE(w.frameGeometry(), screen->geometry());
        } else {
            QTRY_VERIFY2(screen->availableGeometry().contains(w.frameGeometry()),
                         qPrintable(QStringLiteral("%1,%2 %3x%4")
                                        .arg(w.frameGeometry().x())
                                        .arg(w.frameGeometry().y())
                                        .arg(w.frameGeometry().width())
                                        .arg(w.frameGeometry().height())));
        }
        QTRY_VERIFY(paints.count > 0);
        QCOMPARE(w.grab().size(), w.size());

        // The state stays; leaving it gives a window inside the screen.
        if (state) {
            w.showNormal();
            QTRY_VERIFY(screen->availableGeometry().contains(w.frameGeometry()));
        }
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
    }
    // What is written back restores inside the screen too.
    MainWindow again;
    again.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QTRY_VERIFY(again.screen()->availableGeometry().contains(again.frameGeometry()));
}

void TestSettings::handEditedTextReadsAsTyped_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");

    QTest::newRow("UTF-8 caption (read as RÃ©gie CafÃ©)")
        << QByteArray("labelMeter1=R\xc3\xa9gie Caf\xc3\xa9\n") << QStringLiteral("R\u00e9gie Caf\u00e9");
    QTest::newRow("unquoted comma (read as an empty caption)") << QByteArray("labelMeter1=Prog, Left\n")
                                                                << QStringLiteral("Prog, Left");
    QTest::newRow("quoted comma") << QByteArray("labelMeter1=\"Prog, Left\"\n") << QStringLiteral("Prog, Left");
    QTest::newRow("as Levmark wrote it: \\x escapes")
        << QByteArray("labelMeter1=R\\xe9gie Caf\\xe9\n") << QStringLiteral("R\u00e9gie Caf\u00e9");
    QTest::newRow("as Levmark wrote it: quoted comma and escape")
        << QByteArray("labelMeter1=\"Caf\\xe9, Bar\"\n") << QStringLiteral("Caf\u00e9, Bar");
    QTest::newRow("UTF-8 beyond Latin-1") << QByteArray("labelMeter1=\xe6\xbc\x94\xe6\x92\xad\xe5\xae\xa4\n")
                                          << QStringLiteral("\u6f14\u64ad\u5ba4");
}

void TestSettings::handEditedTextReadsAsTyped()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    writeStoreByHand(line);
    {
        MainWindow w;
        QCOMPARE(caption(w, "labelMeter1"), expected);
        QCOMPARE(caption(w, "labelMeter2"), QStringLiteral("Sub"));
    }
    // Written back by Levmark and read again, it stays as typed.
    MainWindow again;
    QCOMPARE(caption(again, "labelMeter1"), expected);
}

LEVMARK_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
