// Levmark on a real X server (Xvfb): full screen where no window manager runs and
// where openbox runs, and the window's place kept when the server ends first. Each
// server is started here, on a display of its own; where none can start, the test
// skips and says why.

#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "proportionallayout.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"
#include "windowmanager.h"
#include "windowsetup.h"

#include <QProcess>
#include <QThread>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <unistd.h>

namespace {

const QRect WholeScreen(0, 0, 1920, 1080);

// One Xvfb on a free display, ended with the object.
class XServer
{
public:
    ~XServer() { stop(); }

    // Empty on success, otherwise why there is no server.
    QString start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return QStringLiteral("Xvfb is not installed (scripts/install-deps.sh --test installs it)");
        // Helpers and CI may run other servers: try displays from one this process owns.
        const int first = 100 + int(getpid() % 400) * 2;
        for (int n = first; n < first + 20; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            process.start(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                 QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!process.waitForStarted(5000))
                return QStringLiteral("Xvfb does not start: ") + process.errorString();
            display = QStringLiteral(":%1").arg(n);
            if (waitUntilReady())
                return QString();
            stop();
        }
        return QStringLiteral("Xvfb started on no display");
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    QString display;
    QProcess process;

private:
    bool waitUntilReady()
    {
        // A guard against a server that hangs, not a speed limit.
        for (int attempt = 0; attempt < 200 && process.state() == QProcess::Running; ++attempt) {
            xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
            const bool up = !xcb_connection_has_error(connection);
            xcb_disconnect(connection);
            if (up)
                return true;
            QThread::msleep(50);
        }
        return false;
    }
};

QString noServer;

// The window as the X server has it, in root coordinates.
QRect serverGeometry(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return QRect();
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, geometry->root, 0, 0), nullptr);
    QRect result;
    if (origin)
        result = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    std::free(origin);
    std::free(geometry);
    return result;
}

QRect serverGeometry(QWidget &w)
{
    return serverGeometry(QX11Info::connection(), xcb_window_t(w.winId()));
}

// The top-level windows of a server that are mapped and of the given size.
QList<xcb_window_t> mappedWindows(xcb_connection_t *connection, const QSize &size)
{
    QList<xcb_window_t> found;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
        return found;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (viewable && serverGeometry(connection, children[i]).size() == size)
            found.append(children[i]);
    }
    std::free(tree);
    return found;
}

bool showActive(MainWindow &w)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return false;
    // With no window manager nobody else gives the window the keyboard.
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

} // namespace

class TestXServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { clearSettings(); }

    // openbox first: started after a window has come and gone, it sometimes never
    // maps the next one.
    void fullScreenWithOpenbox();
    void fullScreenWithoutWindowManager();
    void fullScreenStartWithoutWindowManager();
    void placeSurvivesTheServerEndingFirst();
};

void TestXServer::initTestCase()
{
    if (!noServer.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no X server for these tests: ") + noServer));
    QVERIFY(QX11Info::isPlatformX11());
}

void TestXServer::fullScreenWithoutWindowManager()
{
    QVERIFY(!platformGrantsFullScreen());
    MainWindow w;
    QVERIFY(showActive(w));
    const QRect normal = w.geometry();
    QCOMPARE(normal, QRect(0, 0, 986, 580));

    QTest::keyClick(&w, Qt::Key_F11);
    QVERIFY(w.isFullScreen());
    QTRY_COMPARE(serverGeometry(w), WholeScreen);
    QTRY_COMPARE(w.geometry(), WholeScreen);
    QVERIFY(w.isFullScreen());
    QVERIFY(MainWindowTestAccess::pointerHider(w)->isActive());

    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.isFullScreen());
    QTRY_COMPARE(serverGeometry(w), normal);
    QTRY_COMPARE(w.geometry(), normal);
}

void TestXServer::fullScreenStartWithoutWindowManager()
{
    // What main() does for --fullscreen.
    MainWindow w;
    w.setFullScreen(true);
    QVERIFY(showActive(w));
    QTRY_COMPARE(serverGeometry(w), WholeScreen);
    QTRY_COMPARE(w.geometry(), WholeScreen);
    const DesignPlacement placement = placeDesign(WholeScreen.size());
    const QWidget *meter = w.findChild<QWidget *>(QStringLiteral("CrmRight"));
    QTRY_COMPARE(meter->geometry(), placeRect(QRect(917, 73, 12, 415), placement));

    QTest::keyClick(&w, Qt::Key_Escape);
    QTRY_COMPARE(serverGeometry(w), QRect(0, 0, 986, 580));
}

void TestXServer::fullScreenWithOpenbox()
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty())
        QSKIP("openbox is not installed (scripts/install-deps.sh --test installs it)");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess manager;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    manager.setProcessEnvironment(environment);
    manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager.start(openbox, {QStringLiteral("--sm-disable")});
    QVERIFY(manager.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(platformGrantsFullScreen(), 20000);

    {
        // What F11 and Escape call; whether openbox gives the window the keyboard is
        // its own business.
        MainWindow w;
        // The manager maps the window; a busy machine may keep it waiting.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(w.frameGeometry() != w.geometry(), 30000); // decorated
        const QRect normal = w.geometry();

        w.setFullScreen(true);
        QTRY_COMPARE_WITH_TIMEOUT(serverGeometry(w), WholeScreen, 30000);
        QTRY_COMPARE(w.geometry(), WholeScreen);
        QVERIFY(!MainWindowTestAccess::coveringScreenItself(w));

        w.setFullScreen(false);
        QTRY_COMPARE_WITH_TIMEOUT(w.geometry(), normal, 30000);
        QTRY_COMPARE(serverGeometry(w), normal);
    }

    manager.terminate();
    QVERIFY(manager.waitForFinished(10000));
    QTRY_VERIFY(!platformGrantsFullScreen());
}

void TestXServer::placeSurvivesTheServerEndingFirst()
{
    XServer server;
    const QString why = server.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir home;
    QVERIFY(home.isValid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    QProcess levmark;
    levmark.setProcessEnvironment(environment);
    levmark.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    levmark.start(QStringLiteral(LEVMARK_EXECUTABLE), QStringList());
    QVERIFY(levmark.waitForStarted(10000));

    xcb_connection_t *connection = xcb_connect(server.display.toLocal8Bit().constData(), nullptr);
    QVERIFY(!xcb_connection_has_error(connection));
    QList<xcb_window_t> windows;
    QTRY_VERIFY_WITH_TIMEOUT(!(windows = mappedWindows(connection, QSize(986, 580))).isEmpty(), 30000);

    // Moved as a window manager, or a user dragging it, would.
    const uint32_t position[] = {300, 200};
    xcb_configure_window(connection, windows.first(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    xcb_flush(connection);
    QTRY_COMPARE(serverGeometry(connection, windows.first()).topLeft(), QPoint(300, 200));
    xcb_disconnect(connection);

    const QString file = home.filePath(QStringLiteral("Havrel Elvont B.V./Levmark.conf"));
    auto storedPosition = [&file] {
        QWidget restored;
        SettingsStore stored(file, QSettings::IniFormat);
        if (!restored.restoreGeometry(stored.value(SettingsKey::Geometry).toByteArray()))
            return QPoint(-1, -1);
        return restored.pos();
    };
    QTRY_COMPARE_WITH_TIMEOUT(storedPosition(), QPoint(300, 200), 10000);

    // The server goes first; the program cannot write anything at its end.
    server.stop();
    QVERIFY(levmark.waitForFinished(30000));
    QCOMPARE(storedPosition(), QPoint(300, 200));
    QCOMPARE(SettingsStore(file, QSettings::IniFormat).value(SettingsKey::CurrentScreen).toInt(), 0);
}

// The test itself runs on an X server of its own; without one it skips.
int main(int argc, char **argv)
{
    QTemporaryDir configHome;
    if (!configHome.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(configHome.path() + QStringLiteral("/site")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(configHome.path()));
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    XServer server;
    noServer = server.start();
    if (noServer.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", server.display.toLocal8Bit());
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    TestXServer tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_xserver.moc"
