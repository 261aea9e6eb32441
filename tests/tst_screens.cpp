// The window's place among several monitors, through a made-up list of screens:
// which screen is stored, --screen, full screen where no window manager grants it,
// the return from full screen, and the place stored while the program runs.

#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "screenplacement.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"
#include "windowmanager.h"

#include <QScreen>

Q_DECLARE_METATYPE(QList<ScreenArea>)
Q_DECLARE_METATYPE(WindowManagerHints)

namespace {

QList<ScreenArea> fakeScreens;

QList<ScreenArea> fakeScreenList()
{
    return fakeScreens;
}

bool noWindowManager()
{
    return false;
}

ScreenArea screen(const char *name, const QRect &geometry)
{
    return {QString::fromLatin1(name), geometry, geometry.adjusted(0, 0, 0, -40)};
}

// The first monitor is the offscreen platform's own screen, so that what the
// platform does and what the window does agree on it.
QRect realScreen()
{
    return QGuiApplication::primaryScreen()->geometry();
}

QList<ScreenArea> secondLeftOfFirst()
{
    return {screen("DP-1", realScreen()), screen("HDMI-1", QRect(-1920, 0, 1920, 1080))};
}

QList<ScreenArea> secondBelowFirst()
{
    return {screen("DP-1", realScreen()), screen("HDMI-1", QRect(0, realScreen().height(), 1920, 1080))};
}

QList<ScreenArea> sideBySide()
{
    return {screen("DP-1", realScreen()), screen("HDMI-1", QRect(realScreen().width(), 0, 1920, 1080))};
}

// The geometry a stored value gives back, without the window.
QRect storedGeometry()
{
    QWidget restored;
    if (!restored.restoreGeometry(SettingsStore().value(SettingsKey::Geometry).toByteArray()))
        return QRect();
    return restored.geometry();
}

// The same transformation for both sides of a comparison: what a stored value
// restores to on a window that was never shown.
QRect restoredFrom(const QByteArray &saved)
{
    QWidget restored;
    restored.restoreGeometry(saved);
    return restored.geometry();
}

int warnings = 0;
void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtWarningMsg)
        ++warnings;
}

} // namespace

class TestScreens : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void storedScreenIndex_data();
    void storedScreenIndex();
    void opensOnTheStoredScreen_data();
    void opensOnTheStoredScreen();
    void screenOption_data();
    void screenOption();
    void windowManagerGrantsFullScreen_data();
    void windowManagerGrantsFullScreen();
    void fullScreenWithoutWindowManager();
    void strayFullScreenSizeAfterLeavingIsPutRight();
    void placeIsSavedSoonAfterItChanges();
    void windowLargerThanItsScreenIsNeverSaved();
};

void TestScreens::init()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore().clear();
    fakeScreens = sideBySide();
    setScreenSource(fakeScreenList);
    warnings = 0;
}

void TestScreens::cleanup()
{
    setScreenSource(nullptr);
    setFullScreenProbe(nullptr);
}

void TestScreens::storedScreenIndex_data()
{
    QTest::addColumn<QList<ScreenArea>>("screens");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("index");

    QTest::newRow("second screen left of the first") << secondLeftOfFirst() << QPoint(-1500, 100) << 1;
    QTest::newRow("left arrangement, on the first") << secondLeftOfFirst() << QPoint(0, 0) << 0;
    QTest::newRow("second screen below the first") << secondBelowFirst() << QPoint(100, realScreen().height() + 200)
                                                   << 1;
    QTest::newRow("below arrangement, on the first") << secondBelowFirst() << QPoint(0, 0) << 0;
    QTest::newRow("side by side, on the second") << sideBySide() << QPoint(realScreen().width() + 100, 50) << 1;
}

void TestScreens::storedScreenIndex()
{
    QFETCH(QList<ScreenArea>, screens);
    QFETCH(QPoint, position);
    QFETCH(int, index);
    fakeScreens = screens;
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.move(position);
        QTRY_COMPARE(w.pos(), position);
        QCOMPARE(MainWindowTestAccess::currentScreenIndex(w), index);
    }
    QCOMPARE(SettingsStore().value(SettingsKey::CurrentScreen).toInt(), index);

    // With the geometry gone from the store, the next start opens on that screen.
    SettingsStore().remove(SettingsKey::Geometry);
    MainWindow again;
    QCOMPARE(again.pos(), screens.at(index).geometry.topLeft());
}

void TestScreens::opensOnTheStoredScreen_data()
{
    QTest::addColumn<QList<ScreenArea>>("screens");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QPoint>("position");

    QTest::newRow("left of the first") << secondLeftOfFirst() << 1 << QPoint(-1920, 0);
    QTest::newRow("below the first") << secondBelowFirst() << 1 << QPoint(0, realScreen().height());
    QTest::newRow("a screen that is gone: the first") << secondBelowFirst() << 5 << QPoint(0, 0);
    QTest::newRow("a negative index: the first") << secondBelowFirst() << -1 << QPoint(0, 0);
}

void TestScreens::opensOnTheStoredScreen()
{
    QFETCH(QList<ScreenArea>, screens);
    QFETCH(int, stored);
    QFETCH(QPoint, position);
    fakeScreens = screens;
    SettingsStore().setValue(SettingsKey::CurrentScreen, stored);
    MainWindow w;
    QCOMPARE(w.pos(), position);
}

void TestScreens::screenOption_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("index");
    QTest::addColumn<QPoint>("offset");

    const QPoint kept(100, 50);
    QTest::newRow("an index") << QStringLiteral("1") << true << 1 << kept;
    QTest::newRow("a name") << QStringLiteral("HDMI-1") << true << 1 << kept;
    // The test screen is smaller than the design: the window shrinks to fit it.
    QTest::newRow("the first by name") << QStringLiteral("DP-1") << true << 0 << QPoint(0, 50);
    QTest::newRow("an unknown name: the stored placement") << QStringLiteral("HDMI-9") << false << 1 << kept;
    QTest::newRow("an index past the last: the stored placement") << QStringLiteral("2") << false << 1 << kept;
}

void TestScreens::screenOption()
{
    QFETCH(QString, choice);
    QFETCH(bool, known);
    QFETCH(int, index);
    QFETCH(QPoint, offset);
    fakeScreens = secondLeftOfFirst();
    // Stored: 100, 50 on the screen left of the first.
    SettingsStore().setValue(SettingsKey::CurrentScreen, 1);
    MainWindow w;
    w.move(-1820, 50);

    QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    const bool moved = w.moveToScreen(choice);
    qInstallMessageHandler(previous);

    QCOMPARE(moved, known);
    QCOMPARE(warnings, known ? 0 : 1);
    QCOMPARE(MainWindowTestAccess::currentScreenIndex(w), index);
    // The place on the screen is kept.
    QCOMPARE(w.pos() - fakeScreens.at(index).geometry.topLeft(), offset);
}

void TestScreens::windowManagerGrantsFullScreen_data()
{
    QTest::addColumn<WindowManagerHints>("hints");
    QTest::addColumn<bool>("grants");

    const quint32 checkWindow = 0x200001;
    const quint32 fullScreen = 301;
    const QVector<quint32> withFullScreen = {250, 260, fullScreen, 320};
    QTest::newRow("a running manager that supports full screen")
        << WindowManagerHints{checkWindow, checkWindow, withFullScreen, fullScreen} << true;
    QTest::newRow("no manager: no check window") << WindowManagerHints{0, 0, {}, 0} << false;
    QTest::newRow("no manager, the atom known to the server")
        << WindowManagerHints{0, 0, {}, fullScreen} << false;
    QTest::newRow("a manager that ended: its check window is gone")
        << WindowManagerHints{checkWindow, 0, withFullScreen, fullScreen} << false;
    QTest::newRow("a stale check window that names another")
        << WindowManagerHints{checkWindow, checkWindow + 1, withFullScreen, fullScreen} << false;
    QTest::newRow("a manager without full screen")
        << WindowManagerHints{checkWindow, checkWindow, {250, 260, 320}, fullScreen} << false;
    QTest::newRow("a manager with an empty list") << WindowManagerHints{checkWindow, checkWindow, {}, fullScreen}
                                                 << false;
    QTest::newRow("a server that never heard of full screen")
        << WindowManagerHints{checkWindow, checkWindow, {250, 260}, 0} << false;
}

void TestScreens::windowManagerGrantsFullScreen()
{
    QFETCH(WindowManagerHints, hints);
    QFETCH(bool, grants);
    QCOMPARE(::windowManagerGrantsFullScreen(hints), grants);
}

void TestScreens::fullScreenWithoutWindowManager()
{
    setFullScreenProbe(noWindowManager);
    fakeScreens = {screen("DP-1", realScreen())};
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    QTest::keyClick(&w, Qt::Key_F11);
    QVERIFY(w.isFullScreen());
    QVERIFY(MainWindowTestAccess::coveringScreenItself(w));
    QTRY_COMPARE(w.geometry(), realScreen());

    // The window comes back fitted to its screen (the test screen is smaller than
    // the design).
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.isFullScreen());
    QVERIFY(!MainWindowTestAccess::coveringScreenItself(w));
    QTRY_VERIFY(fakeScreens.at(0).available.contains(w.frameGeometry()));
}

void TestScreens::strayFullScreenSizeAfterLeavingIsPutRight()
{
    // Under XWayland the compositor sends the full-screen size once more after the
    // window has left full screen.
    MainWindow w;
    MainWindowTestAccess::normalPlaceWatch(w)->setInterval(60000);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_VERIFY(w.isFullScreen());
    QTRY_COMPARE(w.size(), realScreen().size());
    QTest::keyClick(&w, Qt::Key_Escape);
    QTRY_VERIFY(fakeScreens.at(0).available.contains(w.frameGeometry()));
    const QRect normal = w.geometry();

    w.setGeometry(realScreen());
    QTRY_COMPARE(w.geometry(), normal);

    // Once the moment is over, a size the user gives the window stays.
    MainWindowTestAccess::normalPlaceWatch(w)->start(0);
    QTRY_VERIFY(!MainWindowTestAccess::normalPlaceWatch(w)->isActive());
    const QRect chosen(normal.topLeft(), QSize(normal.width(), normal.height() + 20));
    w.setGeometry(chosen);
    QTest::qWait(50);
    QCOMPARE(w.geometry(), chosen);
}

void TestScreens::placeIsSavedSoonAfterItChanges()
{
    MainWindow w;
    MainWindowTestAccess::placementSaveTimer(w)->setInterval(100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(150);
    SettingsStore().clear();

    const QPoint last(realScreen().width() + 300, 200);
    w.move(realScreen().width() + 100, 100);
    w.move(realScreen().width() + 200, 150);
    w.move(last);
    // Not at once: a window dragged across the desktop is not written at every step.
    QVERIFY(!SettingsStore().contains(SettingsKey::CurrentScreen));
    QTRY_COMPARE(SettingsStore().value(SettingsKey::CurrentScreen, -1).toInt(), 1);
    QCOMPARE(storedGeometry(), restoredFrom(w.saveGeometry()));
    QCOMPARE(w.pos(), last);
}

void TestScreens::windowLargerThanItsScreenIsNeverSaved()
{
    fakeScreens = {screen("DP-1", realScreen())};
    // The test screen is smaller than the design: the first run stores a place that
    // fits it.
    {
        MainWindow first;
    }
    {
        MainWindow w;
        MainWindowTestAccess::placementSaveTimer(w)->setInterval(10);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(fakeScreens.at(0).available.contains(w.frameGeometry()));
        w.move(0, 50);
        QTRY_COMPARE(storedGeometry(), restoredFrom(w.saveGeometry()));
        const QRect fitting = storedGeometry();

        w.resize(realScreen().width() + 600, realScreen().height() + 400);
        QTest::qWait(100);
        QCOMPARE(storedGeometry(), fitting);
    }
    // At exit the window is fitted to its screen, then stored.
    const QRect stored = storedGeometry();
    QVERIFY2(fakeScreens.at(0).available.contains(stored),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(stored.x()).arg(stored.y()).arg(stored.width()).arg(stored.height())));
}

LEVMARK_TEST_MAIN(TestScreens)
#include "tst_screens.moc"
