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
    void screenChoice_data();
    void screenChoice();
    void emptyStoreGivesDefaultsAndWritesEveryKey();
    void everyKeyRoundTrips();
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

QList<ScreenArea> screensAt(const QList<QRect> &geometries)
{
    QList<ScreenArea> screens;
    for (int i = 0; i < geometries.size(); ++i)
        screens.append({QStringLiteral("S%1").arg(i), geometries.at(i), geometries.at(i).adjusted(0, 0, 0, -40)});
    return screens;
}

void TestSettings::screenIndex_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<int>("index");

    const QRect first(0, 0, 1920, 1080);
    const QList<QRect> sideBySide = {first, QRect(1920, 0, 1920, 1080)};
    const QList<QRect> leftOfFirst = {first, QRect(-1920, 0, 1920, 1080)};
    const QList<QRect> belowFirst = {first, QRect(0, 1080, 1920, 1080)};
    const QList<QRect> aboveFirst = {first, QRect(0, -1080, 1920, 1080)};
    const QList<QRect> smallerRight = {first, QRect(1920, 0, 1280, 720)};

    QTest::newRow("one screen") << QRect(5000, 0, 986, 580) << QList<QRect>{first} << 0;
    QTest::newRow("no screens") << QRect(0, 0, 986, 580) << QList<QRect>{} << 0;
    QTest::newRow("side by side: on the first") << QRect(100, 100, 986, 580) << sideBySide << 0;
    QTest::newRow("side by side: on the second") << QRect(2000, 100, 986, 580) << sideBySide << 1;
    QTest::newRow("centre in the last column of the first") << QRect(1919 - 493, 0, 987, 580) << sideBySide << 0;
    QTest::newRow("centre in the first column of the second") << QRect(1920 - 493, 0, 987, 580) << sideBySide << 1;
    // The left edge alone said 0 for these: the window is mostly on the second screen.
    QTest::newRow("left edge on the first, most of it on the second")
        << QRect(1800, 100, 986, 580) << sideBySide << 1;
    QTest::newRow("maximized on the second, frame 8 px left of it") << QRect(1912, -8, 1936, 1056) << sideBySide
                                                                   << 1;
    QTest::newRow("maximized on the first") << QRect(-8, -8, 1936, 1056) << sideBySide << 0;
    // The mended faults: a second monitor left of or below the first.
    QTest::newRow("second screen left of the first") << QRect(-1500, 100, 986, 580) << leftOfFirst << 1;
    QTest::newRow("left of the first, the first still found") << QRect(300, 100, 986, 580) << leftOfFirst << 0;
    QTest::newRow("full screen on the screen left of the first") << QRect(-1920, 0, 1920, 1080) << leftOfFirst
                                                                << 1;
    QTest::newRow("second screen below the first") << QRect(200, 1300, 986, 580) << belowFirst << 1;
    QTest::newRow("below the first, the first still found") << QRect(200, 100, 986, 580) << belowFirst << 0;
    QTest::newRow("second screen above the first") << QRect(200, -700, 986, 580) << aboveFirst << 1;
    // Off every screen: the nearest one, never an index that does not exist.
    QTest::newRow("right of every screen") << QRect(6000, 100, 986, 580) << sideBySide << 1;
    QTest::newRow("left of every screen") << QRect(-3000, 100, 986, 580) << sideBySide << 0;
    QTest::newRow("in the gap below a smaller screen") << QRect(2200, 700, 400, 300) << smallerRight << 1;
    QTest::newRow("further into that gap, nearer the first") << QRect(1950, 900, 400, 300) << smallerRight << 0;
}

void TestSettings::screenIndex()
{
    QFETCH(QRect, frame);
    QFETCH(QList<QRect>, screens);
    QFETCH(int, index);
    QCOMPARE(screenIndexForFrame(frame, screensAt(screens)), index);
}

void TestSettings::screenChoice_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("index");

    QTest::newRow("index 0") << QStringLiteral("0") << 0;
    QTest::newRow("index 2") << QStringLiteral("2") << 2;
    QTest::newRow("index past the last") << QStringLiteral("3") << -1;
    QTest::newRow("negative index") << QStringLiteral("-1") << -1;
    QTest::newRow("name") << QStringLiteral("HDMI-1") << 1;
    QTest::newRow("name of the first") << QStringLiteral("DP-1") << 0;
    QTest::newRow("name in the wrong case") << QStringLiteral("hdmi-1") << -1;
    QTest::newRow("unknown name") << QStringLiteral("HDMI-9") << -1;
    QTest::newRow("empty") << QString() << -1;
    QTest::newRow("a huge number") << QStringLiteral("99999999999999999999") << -1;
}

void TestSettings::screenChoice()
{
    QFETCH(QString, choice);
    QFETCH(int, index);
    const QList<ScreenArea> screens = {{QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)},
                                       {QStringLiteral("HDMI-1"), QRect(1920, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)},
                                       {QStringLiteral("VGA-1"), QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1280, 1024)}};
    QCOMPARE(screenIndexForChoice(choice, screens), index);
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
