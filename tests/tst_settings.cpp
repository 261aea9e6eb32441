#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "mylabel.h"
#include "screenplacement.h"
#include "settingskeys.h"
#include "testsupport.h"

#include <QScreen>
#include <QSettings>

namespace {

void resetStore()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    QSettings().clear();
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
    void storedEmptyCaptionStaysEmpty();
    void oddStoredValuesAreTolerated();
    void geometryIsRestored();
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
    QSettings settings;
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
    QSettings settings;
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
    QSettings().setValue("labelMeter2", QString());
    MainWindow w;
    QCOMPARE(caption(w, "labelMeter1"), QStringLiteral("Prog"));
    QCOMPARE(caption(w, "labelMeter2"), QString());
}

void TestSettings::oddStoredValuesAreTolerated()
{
    QSettings settings;
    settings.setValue("current_screen", 7);
    settings.setValue("geometry", QByteArray("not a geometry"));
    settings.sync();
    MainWindow w;
    QCOMPARE(w.size(), QSize(986, 580));
}

void TestSettings::geometryIsRestored()
{
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(1200, 800);
        QCoreApplication::processEvents();
    }
    MainWindow again;
    QCOMPARE(again.size(), QSize(1200, 800));
}

LEVMARK_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
