/*
 * Runs Levmark's settings through their whole cycle, from bytes in an INI file to what a window
 * shows and back to bytes. A typical test prepares the user's file or the site-wide ones, lets a
 * MainWindow read them, destroys the window so that it saves, then inspects the file and opens a
 * second window on it. The inner blocks mark these steps: a store or window must go out of scope
 * before its output is read. The shared state is the user's settings file, emptied before each
 * run, and the XDG_CONFIG_DIRS variable, borrowed by SiteFolders. The functions for screen choice,
 * fitting and finding unreadable values are also called directly from data tables, with no window.
 */
#include "headlessstation.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "modaldriver.h"
#include "mylabel.h"
#include "privatenetwork.h"
#include "screenplacement.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "stationsettings.h"
#include "testsupport.h"
#include "widgettestsupport.h"

#include <QColor>
#include <QMenu>
#include <QPushButton>
#include <QDirIterator>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTextCodec>
#include <QTimeZone>
#include <algorithm>
#include <sys/mount.h>

// QTest::addColumn and QFETCH need a registered metatype, and QMargins has none built in. The
// macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(QMargins)

namespace {

// The names come first because a default-constructed store finds its file through them. The clear
// empties the user's own file only: site-wide files and the .corrupt- copies beside the store are
// left, so tests that need those gone see to it themselves.
void resetStore()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore().clear();
}

// A geometry as a bigger monitor or a hand edit leaves it in the store.
QByteArray savedGeometry(const QRect &geometry, Qt::WindowStates state)
{
    // The widget is never shown. It only lends its serialiser, so a rectangle far larger than the
    // test screen can be stored together with a full-screen or maximized state.
    QWidget window;
    window.setGeometry(geometry);
    window.setWindowState(state);
    return window.saveGeometry();
}

// The store as a person typed it in an editor: UTF-8, no escapes, no quotes.
void writeStoreByHand(const QByteArray &lines)
{
    // The temporary store is gone at the end of this statement, so no live store can write its own
    // view over the lines written below.
    const QString path = SettingsStore().fileName();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write("[General]\n" + lines) > 0);
}

// The name must be the object name of a myLabel in the window, since the result of the lookup is
// used at once.
QString caption(MainWindow &w, const char *name)
{
    return w.findChild<myLabel *>(QString::fromLatin1(name))->text();
}

// A list claiming two billion entries: Qt reserved room for all of them and threw.
const QByteArray HugeList = "@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)";

// Every key with a value other than its default, one line each, as Levmark writes them.
QList<QByteArray> storedLines()
{
    // A geometry is binary, so its line cannot be typed in the list below. QSettings writes it to
    // a scratch file and the escaped line is taken from there.
    const QByteArray geometry = savedGeometry(QRect(50, 60, 700, 400), Qt::WindowNoState);
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("geometry.conf"));
    {
        // The block ends the life of this object, which flushes it to disk before the file is
        // opened for reading.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(SettingsKey::Geometry, geometry);
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray geometryLine = file.readAll().split('\n').value(1);
    // The order and the values are relied on elsewhere: corruptValueTakesItsDefault picks a line
    // by its index and compares the window with these same texts. A change here has to be made
    // there too.
    return {"is_server=true",        "use_udp=true",          "serialport=ttyUSB7",   "server_host=192.0.2.10",
            "server_port=5001",      "client_host=192.0.2.20", "client_port=5002",    "labelMeter1=Programme",
            "labelMeter2=Aux",       "labelMeter3=Studio",     "current_screen=0",    geometryLine};
}

// Gives bare file names, not paths; a caller joins them to the store's folder before opening or
// removing one.
QStringList corruptCopies()
{
    const QFileInfo store(SettingsStore().fileName());
    return store.dir().entryList({store.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
}

// Site-wide folders for XDG_CONFIG_DIRS, first and second, for as long as it lives.
class SiteFolders
{
public:
    // Build this before the stores and windows that are meant to see the folders. The members are
    // initialised in the order of their declaration, so both folders exist and the old value is
    // saved before the body replaces the variable.
    SiteFolders()
        : saved(qgetenv("XDG_CONFIG_DIRS"))
    {
        // The variable is a colon-separated list in order of precedence, so a key in first hides
        // the same key in second.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(first.path() + QLatin1Char(':') + second.path()));
    }
    // The variable is restored in the body, before the members are destroyed and the folders
    // removed, so it does not point at deleted folders. A variable that was unset comes back
    // empty, which the XDG rules treat alike.
    ~SiteFolders() { qputenv("XDG_CONFIG_DIRS", saved); }
    // A copy would restore the variable a second time, possibly while another object still needs
    // its own value there.
    SiteFolders(const SiteFolders &) = delete;
    SiteFolders &operator=(const SiteFolders &) = delete;

    // The application's file in a folder, or the organisation's when organisationWide.
    static QString path(const QTemporaryDir &folder, bool organisationWide)
    {
        // For an organisation Org and an application App this gives folder/Org.conf when
        // organisationWide and folder/Org/App.conf otherwise.
        const QString organisation = QCoreApplication::organizationName();
        return folder.filePath(organisationWide ? organisation + QStringLiteral(".conf")
                                                : organisation + QLatin1Char('/')
                                                      + QCoreApplication::applicationName() + QStringLiteral(".conf"));
    }

    // Writes lines to a file unless they are empty; false when it cannot.
    static bool write(const QString &file, const QByteArray &lines)
    {
        // No file is made for empty lines, so a data row with an empty column tests an absent file
        // rather than an empty one.
        if (lines.isEmpty())
            return true;
        // The folder comes first because the application's file lies one level down, in a folder
        // named after the organisation. The QFile closes on return, so the bytes are on disk when
        // the caller goes on.
        QFile out(file);
        return QDir().mkpath(QFileInfo(file).absolutePath()) && out.open(QIODevice::WriteOnly)
               && out.write("[General]\n" + lines) > 0;
    }

    // Every file in both folders with its bytes and time: what a store must never change.
    QStringList contents() const
    {
        // Recording the time as well as the bytes shows a file that was rewritten with the same
        // content. Path and time are joined with the bytes in hex, so that a failed comparison
        // prints as text.
        QStringList found;
        for (const QTemporaryDir *folder : {&first, &second}) {
            // Subdirectories reaches the application's files and Hidden the dot files, so an extra
            // file left beside a site's file shows up as well.
            QDirIterator it(folder->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                file.open(QIODevice::ReadOnly);
                found << it.filePath() + QLatin1Char(' ') + it.fileInfo().lastModified().toString(Qt::ISODateWithMs)
                             + QLatin1Char(' ') + QString::fromLatin1(file.readAll().toHex());
            }
        }
        // A directory is listed in no promised order; without sorting, two snapshots of the same
        // files could differ.
        found.sort();
        return found;
    }

    // Public because tests build paths from the folders and check that they were created.
    QTemporaryDir first;
    QTemporaryDir second;

private:
    QByteArray saved;
};

} // namespace

// QtTest runs the private slots as tests and pairs each one with the slot of the same name ending
// in _data, which fills its table. The table's column names must match the names given to QFETCH.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls this before each data row, not just before each function, so a row does not see
    // what the row before it stored.
    void init() { resetStore(); }

    void screenIndex_data();
    void screenIndex();
    void screenChoice_data();
    void screenChoice();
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
    void corruptValueTakesItsDefault_data();
    void corruptValueTakesItsDefault();
    void unreadableValuesAreFound_data();
    void unreadableValuesAreFound();
    void valuesQtWritesStayReadable();
    void nonAsciiIsWrittenAsQtWritesIt();
    void siteWideFilesGiveDefaults_data();
    void siteWideFilesGiveDefaults();
    void siteWideGroupStaysBeneathTheUsersBroadcast();
    void savingLeavesTheSitesValuesToTheSite();
    void unreadableSiteFileAddsNoDefaults();
    void storedCaptionLosesItsAudioMarks_data();
    void storedCaptionLosesItsAudioMarks();
    void unreadableSiteWideFileIsNotRead();
    void unmendableUserFileStillReadsTheSite();

private:
    // A run of its own in a private mount namespace, where the user's folder can be
    // made read-only without touching the machine's.
    PrivateNetwork sandbox{"LEVMARK_SETTINGS_OUTER_NETNS", {}, QStringLiteral("exec \"$@\"")};
};

// Only the outer process probes for the namespace; a run already inside it has no need to. If the
// check fails here, QtTest runs none of the test functions.
void TestSettings::initTestCase()
{
    if (!sandbox.inside())
        QVERIFY(sandbox.probe(QStringLiteral("cannot make a private mount namespace here (needs root or "
                                             "CAP_SYS_ADMIN): ")));
}

// Turns bare rectangles into screens named S0, S1 and so on, each with 40 px taken off the bottom
// of its available area as a taskbar would: 1920 x 1080 leaves 1920 x 1040.
QList<ScreenArea> screensAt(const QList<QRect> &geometries)
{
    QList<ScreenArea> screens;
    for (int i = 0; i < geometries.size(); ++i)
        screens.append({QStringLiteral("S%1").arg(i), geometries.at(i), geometries.at(i).adjusted(0, 0, 0, -40)});
    return screens;
}

// The expected index follows the centre of the frame: the screen that holds it, or else the
// nearest one. Coordinates may be negative, since a screen can lie left of or above the first.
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
    // An empty list still gives 0, so a caller must not take the result as proof that there is a
    // screen to look up.
    QTest::newRow("no screens") << QRect(0, 0, 986, 580) << QList<QRect>{} << 0;
    QTest::newRow("side by side: on the first") << QRect(100, 100, 986, 580) << sideBySide << 0;
    QTest::newRow("side by side: on the second") << QRect(2000, 100, 986, 580) << sideBySide << 1;
    // The odd width puts the centre on a whole pixel: the frame spans 1426 to 2412, so its centre
    // is 1919, the last column of a screen 1920 wide. The next row starts one pixel further right
    // and its centre, 1920, belongs to the second screen.
    QTest::newRow("centre in the last column of the first") << QRect(1919 - 493, 0, 987, 580) << sideBySide << 0;
    QTest::newRow("centre in the first column of the second") << QRect(1920 - 493, 0, 987, 580) << sideBySide << 1;
    // The left edge alone said 0 for these: the window is mostly on the second screen.
    QTest::newRow("left edge on the first, most of it on the second")
        << QRect(1800, 100, 986, 580) << sideBySide << 1;
    // The frame reaches 8 px into the first screen, but it spans 1912 to 3847 and its centre lies
    // near 2879, well inside the second.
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
    // The centre is (2399, 849). That is 130 px below the smaller screen, whose last row is 719,
    // and 480 px right of the first, whose last column is 1919, so the second screen is nearer.
    QTest::newRow("in the gap below a smaller screen") << QRect(2200, 700, 400, 300) << smallerRight << 1;
    // Here the centre is (2149, 1049): 330 px below the smaller screen but only 230 px right of
    // the first, so the answer changes to 0.
    QTest::newRow("further into that gap, nearer the first") << QRect(1950, 900, 400, 300) << smallerRight << 0;
}

void TestSettings::screenIndex()
{
    QFETCH(QRect, frame);
    QFETCH(QList<QRect>, screens);
    QFETCH(int, index);
    // The screens are passed in as data, so layouts can be tested that the machine running the
    // test does not have.
    QCOMPARE(screenIndexForFrame(frame, screensAt(screens)), index);
}

// A choice is text that holds either an index or a screen's exact name; -1 means that no screen
// matches, and it is then for the caller to decide what to use.
void TestSettings::screenChoice_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("index");

    QTest::newRow("index 0") << QStringLiteral("0") << 0;
    QTest::newRow("index 2") << QStringLiteral("2") << 2;
    // The list in screenChoice has three screens, so 2 is the last valid index and 3 the first one
    // past it.
    QTest::newRow("index past the last") << QStringLiteral("3") << -1;
    QTest::newRow("negative index") << QStringLiteral("-1") << -1;
    QTest::newRow("name") << QStringLiteral("HDMI-1") << 1;
    QTest::newRow("name of the first") << QStringLiteral("DP-1") << 0;
    QTest::newRow("name in the wrong case") << QStringLiteral("hdmi-1") << -1;
    QTest::newRow("unknown name") << QStringLiteral("HDMI-9") << -1;
    QTest::newRow("empty") << QString() << -1;
    // Twenty digits overflow even a 64-bit integer. The text must count as no match, not wrap
    // round to some index that happens to exist.
    QTest::newRow("a huge number") << QStringLiteral("99999999999999999999") << -1;
}

void TestSettings::screenChoice()
{
    QFETCH(QString, choice);
    QFETCH(int, index);
    // The third screen lies left of the first, which shows that an index follows the order of the
    // list and not the position on the desktop.
    const QList<ScreenArea> screens = {{QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)},
                                       {QStringLiteral("HDMI-1"), QRect(1920, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)},
                                       {QStringLiteral("VGA-1"), QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1280, 1024)}};
    QCOMPARE(screenIndexForChoice(choice, screens), index);
}

void TestSettings::emptyStoreGivesDefaultsAndWritesEveryKey()
{
    // The store must use the very file a default QSettings would, or settings saved before would
    // no longer be found.
    QCOMPARE(SettingsStore().fileName(), QSettings().fileName());
    {
        // The window is destroyed at the end of this block and has saved its settings by then; the
        // keys checked below do not exist before that.
        MainWindow w;
        QCOMPARE(caption(w, "labelMeter1"), QStringLiteral("Prog"));
        QCOMPARE(caption(w, "labelMeter2"), QStringLiteral("Sub"));
        QCOMPARE(caption(w, "labelMeter3"), QStringLiteral("CRM"));
        const LinkSettings &link = w.currentLinkSettings();
        QVERIFY(!link.isServer);
        QVERIFY(!link.useUdp);
        QVERIFY(link.serialPortName.isEmpty() && link.serverHost.isEmpty() && link.serverPort.isEmpty()
                && link.clientHost.isEmpty() && link.clientPort.isEmpty());
        // 986 x 580 is the size the form itself has. Tests further down use it as the sign that no
        // stored geometry was applied.
        QCOMPARE(w.size(), QSize(986, 580));
        QCOMPARE(w.pos(), QGuiApplication::primaryScreen()->geometry().topLeft());
    }
    SettingsStore settings;
    const QStringList keys = {"is_server",   "use_udp",     "serialport",  "server_host",
                              "server_port", "client_host", "client_port", "labelMeter1",
                              "labelMeter2", "labelMeter3", "current_screen", "geometry"};
    // The complete key lists are compared, so a key too many fails just as a missing one does.
    // Sorting both lists leaves the order out of it.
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
        // The access class gives a reference that can be changed, so the link is set without going
        // through its dialog. The window saves these values when it is destroyed.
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
    // The raw keys are checked before a second window reads them. With the round trip alone, a key
    // misspelt in the same way for reading and writing would go unnoticed.
    SettingsStore settings;
    QCOMPARE(settings.value("is_server").toBool(), true);
    QCOMPARE(settings.value("use_udp").toBool(), true);
    QCOMPARE(settings.value("serialport").toString(), QStringLiteral("ttyUSB7"));
    QCOMPARE(settings.value("server_host").toString(), QStringLiteral("192.0.2.10"));
    QCOMPARE(settings.value("server_port").toString(), QStringLiteral("5001"));
    QCOMPARE(settings.value("client_host").toString(), QStringLiteral("192.0.2.20"));
    QCOMPARE(settings.value("client_port").toString(), QStringLiteral("5002"));

    // A new window has nothing from the first but the file, so what it shows was really stored.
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

// An empty group stands for the broadcast and 8 is the TTL's default; a key is expected only where
// the value differs from these. The key names must be listed in the order in which the test looks
// for them.
void TestSettings::multicastKeysOnlyWhenChosen_data()
{
    QTest::addColumn<QString>("relayGroup");
    QTest::addColumn<int>("relayTtl");
    QTest::addColumn<QString>("receiveGroup");
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("broadcast: the old keys alone") << "" << 8 << "" << QStringList();
    QTest::newRow("relay to a group") << "239.192.0.1" << 8 << "" << QStringList{"relay_group"};
    // The TTL is judged on its own: 1 differs from 8 and is stored even though no group is chosen.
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
        // The store starts with all three keys set to other values. A key that is missing at the
        // end was therefore removed by the save, not merely left unwritten.
        SettingsStore settings;
        settings.setValue("relay_group", "239.9.9.9");
        settings.setValue("relay_ttl", 99);
        settings.setValue("receive_group", "239.9.9.8");
    }
    {
        // Checking the odd values first proves that the window read the keys before they are
        // changed, so the result does not come from a window that ignored them.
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
    // The order of this list fixes the order of the names in written, which is compared directly
    // with the row's list.
    for (const char *key : {"receive_group", "relay_group", "relay_ttl"}) {
        if (settings.contains(key))
            written << key;
    }
    QCOMPARE(written, keys);

    // The reading side of the same rule: keys that were left out must come back as an empty group
    // and a TTL of 8.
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

    // An empty line adds no key at all, which is how a store without the TTL looks.
    QTest::newRow("missing") << QByteArray() << 8;
    QTest::newRow("a number") << QByteArray("relay_ttl=16\n") << 16;
    // The link refuses 0 with its reason, and the dialog asks for a valid one.
    QTest::newRow("not a number") << QByteArray("relay_ttl=eight\n") << 0;
}

void TestSettings::handEditedTtl()
{
    QFETCH(QByteArray, line);
    QFETCH(int, ttl);

    // The other entry makes this a store in use, so the row without a TTL line tests a missing key
    // and not a missing file.
    writeStoreByHand("serialport=ttyUSB7\n" + line);
    MainWindow w;
    QCOMPARE(w.currentLinkSettings().relayTtl, ttl);
}

void TestSettings::storedEmptyCaptionStaysEmpty()
{
    // A key that is present but empty differs from an absent one: the first is the user's choice
    // of no caption, the second gives the default "Sub". The temporary store writes the key when
    // the statement ends.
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
    // This store is still alive when the window opens, so the values are put on disk explicitly
    // and not left to its destructor.
    settings.sync();
    MainWindow w;
    // Neither the screen index nor the bytes can be used. The window must still open, and with the
    // size of the form.
    QCOMPARE(w.size(), QSize(986, 580));
}

void TestSettings::geometryIsRestored()
{
    // The test screen (800 x 600) is smaller than the design: the first restore fits
    // the window to it, and from then on the window comes back as it was.
    QRect fitted;
    // Start 0 saves a window of 1200 x 800, too large for the screen. Start 1 must come up fitted,
    // and that geometry is noted. Start 2 must come up exactly the same, so that fitting does not
    // shrink the window a little at each start.
    for (int start = 0; start < 3; ++start) {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The first start is left out because it has no stored geometry, and the form's 986 x 580
        // is wider than the 800 px of the test screen.
        if (start > 0)
            QTRY_VERIFY(w.screen()->availableGeometry().contains(w.frameGeometry()));
        if (start == 0) {
            w.resize(1200, 800);
        } else if (start == 1) {
            fitted = w.geometry();
        } else {
            QCOMPARE(w.geometry(), fitted);
        }
        // Lets pending resize events reach the window before it is destroyed and saves its
        // geometry.
        QCoreApplication::processEvents();
    }
}

// Two rules decide the results. A window that fits the area keeps its size and is at most moved.
// One that is too large in either direction takes the largest size of the design's shape, 986 to
// 580, that the area can hold, with fractions cut off.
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
    // The size fits, so only the position changes: 1920 - 986 = 934 is the furthest right the left
    // edge may be.
    QTest::newRow("past the right edge: moves in") << QRect(1500, 100, 986, 580) << none << wide
                                                   << QRect(934, 100, 986, 580);
    QTest::newRow("above and left of the area: moves in") << QRect(-300, -40, 986, 580) << none << wide
                                                          << QRect(0, 0, 986, 580);
    // The width is the limit here: 1920 * 580 / 986 = 1129.4, so the height becomes 1129.
    QTest::newRow("4000 x 2400 on 1920 x 1200 (CRM meters off the screen)")
        << QRect(0, 0, 4000, 2400) << none << wide << QRect(0, 0, 1920, 1129);
    QTest::newRow("99999 x 99999 (never painted, 2.3 GB, crashed)")
        << QRect(0, 0, 99999, 99999) << none << wide << QRect(0, 0, 1920, 1129);
    // Only the height is too large, yet the width changes as well, from 1000 to 1920: the old
    // shape is given up for the design's.
    QTest::newRow("too tall only: shrinks to the design's shape")
        << QRect(0, 0, 1000, 1300) << none << wide << QRect(0, 0, 1920, 1129);
    // The frame is taken off the area first: 1920 - 1 - 1 = 1918 px remain for the width, and 1918
    // * 580 / 986 gives 1128. The position is that of the content, so it starts at 1,30, inside
    // the border and title bar.
    QTest::newRow("title bar and borders fit too")
        << QRect(1, 30, 4000, 2400) << QMargins(1, 30, 1, 1) << wide << QRect(1, 30, 1918, 1128);
    QTest::newRow("below a top panel") << QRect(0, 0, 4000, 2400) << none << QRect(0, 32, 1920, 1168)
                                       << QRect(0, 32, 1920, 1129);
    // 1280 * 580 / 986 = 752.9 becomes 752 and not 753. The left edge stays at 1920, where this
    // screen begins.
    QTest::newRow("second screen keeps to its own area")
        << QRect(1920, 0, 3000, 2000) << none << QRect(1920, 0, 1280, 1024) << QRect(1920, 0, 1280, 752);
    QTest::newRow("portrait screen") << QRect(0, 0, 4000, 2400) << none << QRect(0, 0, 1080, 1920)
                                     << QRect(0, 0, 1080, 635);
    // Even the form's own size is too wide here: 800 * 580 / 986 = 470.6, cut to 470. The test
    // platform's screen has the same 800 x 600.
    QTest::newRow("screen smaller than the design") << QRect(0, 0, 986, 580) << none << QRect(0, 0, 800, 600)
                                                    << QRect(0, 0, 800, 470);
}

void TestSettings::fitToScreen()
{
    QFETCH(QRect, geometry);
    QFETCH(QMargins, frame);
    QFETCH(QRect, available);
    QFETCH(QRect, fitted);
    // The leading colons are needed: inside the class the plain name finds this test slot, which
    // takes no arguments.
    const QRect result = ::fitToScreen(geometry, frame, available);
    QCOMPARE(result, fitted);
    // Checks the rule itself beside the table, so a wrong expected value in a row cannot hide a
    // frame that leaves the area.
    QVERIFY(available.contains(result.marginsAdded(frame)));
}

void TestSettings::oversizedGeometryFitsTheScreen_data()
{
    QTest::addColumn<QRect>("stored");
    // The state travels as a plain int, which has a built-in metatype, and is turned back into
    // flags in the test.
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
        // The state must be restored before the window is shown. The mask leaves out other state
        // bits, such as the one for an active window.
        QCOMPARE(w.windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized), state);
        // Attached before show() so that the first paint is counted too.
        PaintCounter paints(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QScreen *screen = w.screen();
        // A full-screen window covers the whole screen including panels, so it is compared with
        // geometry(); the other states must stay inside the available area. The checks are
        // repeated for a while because a window system may apply a geometry late.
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
        // Geometry alone does not prove that the window can be used; it must also have been
        // painted, and a grab must give a picture of its full size.
        QTRY_VERIFY(paints.count > 0);
        QCOMPARE(w.grab().size(), w.size());

        // The state stays; leaving it gives a window inside the screen.
        if (state) {
            // The window now falls back to its normal geometry, which was stored as oversized as
            // the other one, so that has to be fitted as well.
            w.showNormal();
            QTRY_VERIFY(screen->availableGeometry().contains(w.frameGeometry()));
        }
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
    }
    // What is written back restores inside the screen too.
    MainWindow again;
    // The save may have kept the full-screen or maximized state. Asking for a normal window makes
    // the check apply to the normal geometry that was written back.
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
    // In an INI file QSettings takes an unquoted comma as a list separator, so this value arrives
    // as the two items "Prog" and "Left" and has to be turned back into one text.
    QTest::newRow("unquoted comma (read as an empty caption)") << QByteArray("labelMeter1=Prog, Left\n")
                                                                << QStringLiteral("Prog, Left");
    QTest::newRow("quoted comma") << QByteArray("labelMeter1=\"Prog, Left\"\n") << QStringLiteral("Prog, Left");
    // QSettings writes characters beyond ASCII as hexadecimal escapes by default. Files with such
    // escapes must read the same as files typed in UTF-8.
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
        // The file holds one key only; the others must still take their defaults.
        QCOMPARE(caption(w, "labelMeter2"), QStringLiteral("Sub"));
    }
    // Written back by Levmark and read again, it stays as typed.
    MainWindow again;
    // The first window rewrote the file on its way out, perhaps in another notation than the typed
    // one. Reading it again shows that the text survived the change.
    QCOMPARE(caption(again, "labelMeter1"), expected);
}

void TestSettings::corruptValueTakesItsDefault_data()
{
    QTest::addColumn<int>("corrupt");
    // A row carries only the index of a line, and the test builds the list anew. The index means
    // the same line in both because storedLines keeps its order. The row is named after the key,
    // so "use_udp=true" gives "use_udp".
    const QList<QByteArray> lines = storedLines();
    for (int i = 0; i < lines.size(); ++i)
        QTest::newRow(lines[i].left(lines[i].indexOf('=')).constData()) << i;
}

// Each key in turn holds a value Qt cannot read: the window opens with that key's
// default and every other value, and the original file is kept beside the store.
void TestSettings::corruptValueTakesItsDefault()
{
    QFETCH(int, corrupt);
    QList<QByteArray> lines = storedLines();
    const QByteArray key = lines[corrupt].left(lines[corrupt].indexOf('='));
    // Only this one value is replaced; the other eleven lines stay healthy and must all be read.
    lines[corrupt] = key + '=' + HugeList;
    const QByteArray original = "[General]\n" + lines.join('\n') + '\n';
    // Clearing the store in init() leaves copies made by earlier rows. They go now, because
    // exactly one copy is expected at the end.
    for (const QString &copy : corruptCopies())
        QFile::remove(QFileInfo(SettingsStore().fileName()).dir().filePath(copy));
    writeStoreByHand(lines.join('\n') + '\n');

    // The expectation must be set before the window is made, since the warning comes while the
    // settings are read. QtTest also fails the test when the announced message never arrives, so
    // this checks the warning as well as silencing it.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("%1 in .*Levmark\\.conf could not be read and take their "
                                                           "defaults; the original is kept as .*Levmark\\.conf\\.corrupt-")
                                                .arg(QString::fromLatin1(key))));
    MainWindow w;
    const LinkSettings &link = w.currentLinkSettings();
    // The flags stand in the order of storedLines, and one of them is true in each row. Each check
    // below then expects the default for that key and the stored value for the others.
    const bool isKey[12] = {key == "is_server",   key == "use_udp",     key == "serialport",  key == "server_host",
                            key == "server_port", key == "client_host", key == "client_port", key == "labelMeter1",
                            key == "labelMeter2", key == "labelMeter3", key == "current_screen", key == "geometry"};
    // Both switches are stored as true and default to false, so the expected value is simply the
    // opposite of the flag.
    QCOMPARE(link.isServer, !isKey[0]);
    QCOMPARE(link.useUdp, !isKey[1]);
    QCOMPARE(link.serialPortName, isKey[2] ? QString() : QStringLiteral("ttyUSB7"));
    QCOMPARE(link.serverHost, isKey[3] ? QString() : QStringLiteral("192.0.2.10"));
    QCOMPARE(link.serverPort, isKey[4] ? QString() : QStringLiteral("5001"));
    QCOMPARE(link.clientHost, isKey[5] ? QString() : QStringLiteral("192.0.2.20"));
    QCOMPARE(link.clientPort, isKey[6] ? QString() : QStringLiteral("5002"));
    QCOMPARE(caption(w, "labelMeter1"), isKey[7] ? QStringLiteral("Prog") : QStringLiteral("Programme"));
    QCOMPARE(caption(w, "labelMeter2"), isKey[8] ? QStringLiteral("Sub") : QStringLiteral("Aux"));
    QCOMPARE(caption(w, "labelMeter3"), isKey[9] ? QStringLiteral("CRM") : QStringLiteral("Studio"));
    // A stored geometry is restored (and fitted to the small test screen); the form's
    // size is the default.
    QCOMPARE(w.size() == QSize(986, 580), isKey[11]);

    const QStringList copies = corruptCopies();
    QCOMPARE(copies.size(), 1);
    QFile copy(QFileInfo(SettingsStore().fileName()).dir().filePath(copies.first()));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // The copy must match byte for byte, so that the damaged value can still be recovered by hand.
    QCOMPARE(copy.readAll(), original);
    // The store itself no longer holds the value, and no second copy is made.
    QFile store(SettingsStore().fileName());
    // The window is still open and has not saved yet, so the value was already taken out when the
    // settings were read.
    QVERIFY(store.open(QIODevice::ReadOnly));
    QVERIFY(!store.readAll().contains("@Variant("));
    QCOMPARE(corruptCopies().size(), 1);
}

// Each row is a complete file and the keys that must be reported in it, in the order of the file.
// The last rows look similar but can be read, and must give an empty list.
void TestSettings::unreadableValuesAreFound_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("unreadable");

    // Every file begins with one healthy entry, which the test looks for again in the mended
    // bytes.
    const QByteArray head = "[General]\nlabelMeter2=Aux\n";
    QTest::newRow("a list claiming two billion entries") << head + "labelMeter1=" + HugeList + '\n'
                                                          << QStringList{"labelMeter1"};
    QTest::newRow("a string longer than its bytes") << head + "labelMeter1=@Variant(\\0\\0\\0\\n\\x7f\\xff\\xff\\xff)\n"
                                                   << QStringList{"labelMeter1"};
    QTest::newRow("a picture (decoded by an image reader)")
        << head + "geometry=@Variant(\\0\\0\\0\\x46\\0\\0\\0\\x4)\n" << QStringList{"geometry"};
    QTest::newRow("a user type") << head + "serialport=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x4Evil\\0)\n"
                                 << QStringList{"serialport"};
    // Opens one list inside another forty times, so that a reader that follows each level by
    // calling itself would go as deep as the file tells it to.
    QByteArray nested = "@Variant(";
    for (int i = 0; i < 40; ++i)
        nested += "\\0\\0\\0\\t\\0\\0\\0\\x1";
    QTest::newRow("lists nested 40 deep") << head + "use_udp=" + nested + "\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"
                                         << QStringList{"use_udp"};
    // Hexadecimal 40 and octal 100 are both 64, the code of the @ sign. In this row and the next
    // the prefix appears only once escapes are undone, so searching the raw bytes is not enough.
    QTest::newRow("escaped as hex") << head + "labelMeter1=\\x40Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n"
                                    << QStringList{"labelMeter1"};
    QTest::newRow("escaped as octal") << head + "labelMeter1=\\100Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n"
                                      << QStringList{"labelMeter1"};
    QTest::newRow("in quotes") << head + "labelMeter1=\"@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\"\n"
                               << QStringList{"labelMeter1"};
    // The first item is ordinary text. Each item of a list has to be looked at, and one bad item
    // costs the whole key.
    QTest::newRow("one item of a list") << head + "labelMeter3=Studio, " + HugeList + '\n'
                                        << QStringList{"labelMeter3"};
    // A backslash at the end of a line joins it to the next, so the prefix is complete only after
    // the two halves have been put together.
    QTest::newRow("continued on the next line") << head + "labelMeter1=@Vari\\\nant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n"
                                                << QStringList{"labelMeter1"};
    // A key outside [General] is reported with its group in front, joined by a slash, which is
    // also how QSettings names it.
    QTest::newRow("in another group, with CR LF") << head + "[link]\r\nextra=" + HugeList + "\r\n"
                                                  << QStringList{"link/extra"};
    QTest::newRow("a time zone naming a device")
        << head
               + "clock=@DateTime(\\0\\0\\0\\x10\\0\\0\\0\\0\\0\\0%\\x80\\0\\0\\0\\0\\0\\x3\\0\\0\\0\\x20\\0.\\0.\\0/\\0.\\0.\\0/\\0."
                 "\\0.\\0/\\0\\x64\\0\\x65\\0v\\0/\\0t\\0t\\0y)\n"
        << QStringList{"clock"};
    QTest::newRow("two keys") << head + "labelMeter1=" + HugeList + "\ngeometry=" + HugeList + '\n'
                              << QStringList{"labelMeter1", "geometry"};
    QTest::newRow("commented out") << head + ";labelMeter1=" + HugeList + '\n' << QStringList();
    // QSettings doubles an @ at the start of plain text when it writes it, so two of them mean
    // text and not a typed value.
    QTest::newRow("escaped @@") << head + "labelMeter1=@" + HugeList + '\n' << QStringList();
    QTest::newRow("not at the start") << head + "labelMeter1=x" + HugeList + '\n' << QStringList();
    // The content of a byte array is taken as raw bytes and not decoded as a value, so the same
    // bytes do no harm here.
    QTest::newRow("a byte array") << head + "geometry=@ByteArray(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n"
                                  << QStringList();
}

void TestSettings::unreadableValuesAreFound()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, unreadable);
    const UnreadableSettings found = findUnreadableSettings(file);
    QCOMPARE(found.keys, unreadable);
    // The steps below check the mended bytes, and a file with nothing to report needs no mending.
    if (unreadable.isEmpty())
        return;
    // What is left is read by Qt itself, and keeps every other value.
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("mended.conf"));
    QFile mended(path);
    QVERIFY(mended.open(QIODevice::WriteOnly));
    mended.write(found.readable);
    // Closed before QSettings opens the same path, so that the bytes are on disk.
    mended.close();
    // Mending must be complete in one pass: a second search of its own result finds nothing more.
    QVERIFY(findUnreadableSettings(found.readable).keys.isEmpty());
    QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(settings.value("labelMeter2").toString(), QStringLiteral("Aux"));
    for (const QString &key : unreadable)
        QVERIFY(!settings.contains(key));
}

// Whatever Qt writes of the plain types reads back as it did, untouched.
void TestSettings::valuesQtWritesStayReadable()
{
    QVariantMap nested{{"level", -6.5}, {"names", QStringList{"Prog", "Sub"}}};
    // Besides one value of each plain type, the texts carry what the INI format treats specially:
    // a comma, quotes, a semicolon, a backslash and @ signs. The entry "at" is text that looks
    // just like a typed value and must come back as text.
    const QVariantHash values{{"bool", true},
                              {"int", -42},
                              {"double", 1.25},
                              {"text", QStringLiteral("R\u00e9gie, \"Caf\u00e9\"; \\ @home")},
                              {"at", QStringLiteral("@Variant(looks typed)")},
                              {"list", QStringList{"a", "@b", ""}},
                              {"bytes", QByteArray("\0\1\x7f\xff)", 5)},
                              {"map", nested},
                              {"variants", QVariantList{1, "two", QVariantList{3.0}, nested}},
                              {"color", QColor(10, 20, 30, 40)},
                              {"rect", QRect(1, 2, 3, 4)},
                              {"size", QSize(5, 6)},
                              {"point", QPoint(7, 8)},
                              {"when", QDateTime(QDate(2026, 12, 17), QTime(9, 30), Qt::UTC)},
                              {"zoned", QDateTime(QDate(2026, 12, 17), QTime(9, 30), QTimeZone("Europe/Amsterdam"))},
                              {"offset", QDateTime(QDate(2026, 12, 17), QTime(9, 30), Qt::OffsetFromUTC, 3600)},
                              {"time", QTime(1, 2, 3)},
                              {"date", QDate(2026, 1, 2)},
                              {"group/nested key", QStringLiteral("x")}};
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("all.conf"));
    // Runs twice, once with UTF-8 written directly and once with no codec, where QSettings writes
    // escapes instead. Both notations must pass the search.
    for (QTextCodec *codec : {QTextCodec::codecForName("UTF-8"), static_cast<QTextCodec *>(nullptr)}) {
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setIniCodec(codec);
            // The second pass uses the same path, so what the first one wrote in the other
            // notation has to go.
            settings.clear();
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                settings.setValue(it.key(), it.value());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const UnreadableSettings found = findUnreadableSettings(file.readAll());
        // Nothing may be reported here: a value wrongly called unreadable would cost the user a
        // good setting.
        QVERIFY2(found.keys.isEmpty(), qPrintable(found.keys.join(QLatin1Char(' '))));

        SettingsStore store(path, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // Numbers and truth values come back as the text they are stored as.
            const QVariant read = store.value(it.key());
            // The INI format keeps no type for simple values, so -42 comes back as the text "-42"
            // and is compared with the original turned into text. Values that keep their type are
            // compared directly.
            if (read.userType() == QMetaType::QString)
                QCOMPARE(read.toString(), it.value().toString());
            else
                QCOMPARE(read, it.value());
        }
    }
}

// Written as Qt writes by default: a plain QSettings, with no codec, reads it back.
void TestSettings::nonAsciiIsWrittenAsQtWritesIt()
{
    const QString name = QStringLiteral("R\u00e9gie \u6f14\u64ad\u5ba4");
    {
        MainWindow w;
        // Nothing is saved explicitly; the window writes the new caption when the block ends.
        w.findChild<myLabel *>(QStringLiteral("labelMeter1"))->setText(name);
    }
    const QString path = SettingsStore().fileName();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // would pass the comparison.
    QVERIFY(std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; }));
    QSettings plain(path, QSettings::IniFormat);
    QCOMPARE(plain.value(SettingsKey::LabelMeter1).toString(), name);
    MainWindow again;
    QCOMPARE(caption(again, "labelMeter1"), name);
}

// The values come from four layers, strongest first: the user's file, the application's file in
// the first folder, the one in the second folder, and the organisation's file. An empty column
// means that the file does not exist.
void TestSettings::siteWideFilesGiveDefaults_data()
{
    QTest::addColumn<QByteArray>("firstSite");
    QTest::addColumn<QByteArray>("firstOrganisation");
    QTest::addColumn<QByteArray>("secondSite");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QStringList>("shown"); // serial port and the three captions

    QTest::newRow("the site's file alone (regression: never read)")
        << QByteArray("serialport=ttyUSB3\nlabelMeter1=Studio A\n") << QByteArray() << QByteArray() << QByteArray()
        << QStringList{"ttyUSB3", "Studio A", "Sub", "CRM"};
    // The layers are merged key by key: the user's file replaces only the first caption, while the
    // serial port and the second caption still come from the site.
    QTest::newRow("the user's file wins")
        << QByteArray("serialport=ttyUSB3\nlabelMeter1=Studio A\nlabelMeter2=Aux\n") << QByteArray() << QByteArray()
        << QByteArray("labelMeter1=Mine\n") << QStringList{"ttyUSB3", "Mine", "Aux", "CRM"};
    QTest::newRow("the user's empty caption wins") << QByteArray("labelMeter2=Aux\n") << QByteArray() << QByteArray()
                                                   << QByteArray("labelMeter2=\n") << QStringList{"", "Prog", "", "CRM"};
    // The second folder is not ignored. It loses the first caption to the first folder but still
    // provides the third, "Booth".
    QTest::newRow("the first folder wins over the second")
        << QByteArray("labelMeter1=First\n") << QByteArray() << QByteArray("labelMeter1=Second\nlabelMeter3=Booth\n")
        << QByteArray() << QStringList{"", "First", "Sub", "Booth"};
    // Both folders' application files come before any organisation file, so the second caption is
    // "Second" from the second folder and not "Aux" from the first folder's organisation file.
    QTest::newRow("the organisation's file lies beneath the application's")
        << QByteArray("labelMeter1=Application\n") << QByteArray("labelMeter1=Organisation\nlabelMeter2=Aux\n")
        << QByteArray("labelMeter2=Second\n") << QByteArray() << QStringList{"", "Application", "Second", "CRM"};
}

// A site gives every display its link and captions in the XDG system folders; the
// store reads them as a plain QSettings does, and writes only the user's own file.
void TestSettings::siteWideFilesGiveDefaults()
{
    QFETCH(QByteArray, firstSite);
    QFETCH(QByteArray, firstOrganisation);
    QFETCH(QByteArray, secondSite);
    QFETCH(QByteArray, user);
    QFETCH(QStringList, shown);

    // Made before the first store in this test, so that every store and window here looks in these
    // folders.
    SiteFolders site;
    QVERIFY(site.first.isValid() && site.second.isValid());
    QVERIFY(SiteFolders::write(SiteFolders::path(site.first, false), firstSite));
    QVERIFY(SiteFolders::write(SiteFolders::path(site.first, true), firstOrganisation));
    QVERIFY(SiteFolders::write(SiteFolders::path(site.second, false), secondSite));
    if (!user.isEmpty())
        writeStoreByHand(user);
    // Taken before any store or window opens the files, so that a change made by merely reading
    // them would show as well.
    const QStringList before = site.contents();

    {
        // The same files in the same order as Qt's own.
        const QSettings plain;
        // Both objects exist side by side on the same files, so a difference in keys or values can
        // only come from the store itself.
        const SettingsStore store;
        QCOMPARE(store.fileName(), plain.fileName());
        QCOMPARE(store.allKeys(), plain.allKeys());
        for (const QString &key : plain.allKeys())
            QCOMPARE(store.value(key), plain.value(key));
        // The first entry is left out of the comparison. The rest must be the application files of
        // both folders and then the organisation files of both, which is the precedence the rows
        // rely on.
        QCOMPARE(settingsFilesBeneath().mid(1),
                 (QStringList{SiteFolders::path(site.first, false), SiteFolders::path(site.second, false),
                              SiteFolders::path(site.first, true), SiteFolders::path(site.second, true)}));
    }
    {
        MainWindow w;
        QCOMPARE(w.currentLinkSettings().serialPortName, shown.at(0));
        QCOMPARE(caption(w, "labelMeter1"), shown.at(1));
        QCOMPARE(caption(w, "labelMeter2"), shown.at(2));
        QCOMPARE(caption(w, "labelMeter3"), shown.at(3));
        // Written when the window closes.
        w.findChild<myLabel *>(QStringLiteral("labelMeter3"))->setText(QStringLiteral("Renamed"));
    }
    // Written: the user's file, with what the window showed; nothing beneath it. What
    // the site gives already is left to the site.
    QCOMPARE(site.contents(), before);
    // Read through all layers after the save: the first caption is still the same, whether it
    // comes from the user's file or from the site's.
    QCOMPARE(readStationSettings(SettingsStore()).captions[0], shown.at(1));
    // A QSettings opened by path sees that one file and nothing beneath it, so the caption found
    // here was really written to the user's file.
    QSettings written(SettingsStore().fileName(), QSettings::IniFormat);
    QCOMPARE(storedText(written.value(SettingsKey::LabelMeter3)), QStringLiteral("Renamed"));
    MainWindow again;
    QCOMPARE(caption(again, "labelMeter2"), shown.at(2));
    QCOMPARE(caption(again, "labelMeter3"), QStringLiteral("Renamed"));
}

// The broadcast is kept as the absence of the keys; a site's group beneath would show
// through that absence, so the user's choice is written out instead.
void TestSettings::siteWideGroupStaysBeneathTheUsersBroadcast()
{
    // Line up the layers first: the window can only start with the site's group if the folders are
    // in place before it opens.
    SiteFolders site;
    QVERIFY(SiteFolders::write(SiteFolders::path(site.first, false),
                               "relay_group=239.192.0.1\nrelay_ttl=16\nreceive_group=239.192.0.2\n"));
    {
        MainWindow w;
        LinkSettings &link = MainWindowTestAccess::linkSettings(w);
        QCOMPARE(link.relayGroup, QStringLiteral("239.192.0.1"));
        QCOMPARE(link.relayTtl, 16);
        QCOMPARE(link.receiveGroup, QStringLiteral("239.192.0.2"));
        // All three return to the values that normally leave no key behind.
        link.relayGroup.clear();
        link.relayTtl = MulticastTtl::Default;
        link.receiveGroup.clear();
    }
    // If the save had just removed the keys, this window would show the site's groups and a TTL of
    // 16 again.
    MainWindow again;
    const LinkSettings &link = again.currentLinkSettings();
    QCOMPARE(link.relayGroup, QString());
    QCOMPARE(link.relayTtl, int(MulticastTtl::Default));
    QCOMPARE(link.receiveGroup, QString());
}

// Closing the window and the Alarms dialog's OK keep in the user's file only what the
// operator chose: a later change of the site's file still reaches this display.
void TestSettings::savingLeavesTheSitesValuesToTheSite()
{
    using namespace SettingsKey;
    SiteFolders site;
    const QString siteFile = SiteFolders::path(site.first, false);
    QVERIFY(SiteFolders::write(siteFile, "serialport=ttyUSB3\nlabelMeter1=Studio A\nprog_silence_hold=30\n"
                                         "overload_threshold=-2\n"));
    // The one value here that belongs to the user; it must survive both the dialog and the closing
    // of the window.
    writeStoreByHand("labelMeter2=Mine\n");
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Set up before the action is triggered, because the modal dialog holds up this function
        // until it is closed. The driver presses OK from within, with nothing changed.
        ModalDriver driver([](QWidget *modal) {
            QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("pushButton_ok")), Qt::LeftButton);
        });
        w.findChild<QMenu *>(QStringLiteral("contextMenu"))->actions().first()->trigger();
        QVERIFY(driver.sawDialog());
        // The file holds seconds and the guard milliseconds, so 30 becomes 30000.
        QCOMPARE(w.alarmGuard()->settings().silence[0].holdMs, 30000);
    }
    // Opened by path, so contains() answers for the user's file alone and does not find the keys
    // in the site's file.
    QSettings own(SettingsStore().fileName(), QSettings::IniFormat);
    // Two kinds of key must be absent: those the site gave, such as the serial port, and those
    // that merely had their default, such as the third caption.
    for (const char *key : {SerialPort, LabelMeter1, "prog_silence_hold", "overload_threshold", IsServer,
                            LabelMeter3, "sub_silence_watch"})
        QVERIFY2(!own.contains(QLatin1String(key)), key);
    QCOMPARE(own.value(LabelMeter2).toString(), QStringLiteral("Mine"));

    // The whole file is replaced, as a site's administrator would do it. A value copied into the
    // user's file by the save would now hide the new one.
    QVERIFY(SiteFolders::write(siteFile, "serialport=ttyUSB4\nlabelMeter1=Studio B\nprog_silence_hold=20\n"));
    MainWindow again;
    QCOMPARE(again.currentLinkSettings().serialPortName, QStringLiteral("ttyUSB4"));
    QCOMPARE(caption(again, "labelMeter1"), QStringLiteral("Studio B"));
    QCOMPARE(caption(again, "labelMeter2"), QStringLiteral("Mine"));
    QCOMPARE(again.alarmGuard()->settings().silence[0].holdMs, 20000);
}

// While the site's file cannot be read the window sees only the defaults; closing it
// must not write them over what the site will give once it is mended.
void TestSettings::unreadableSiteFileAddsNoDefaults()
{
    SiteFolders site;
    const QString siteFile = SiteFolders::path(site.first, false);
    // One unreadable entry is enough for the whole file to be passed over, so the two good values
    // in it are not seen either.
    QVERIFY(SiteFolders::write(siteFile, "labelMeter1=Site\nserialport=ttyUSB3\nlabelMeter2=" + HugeList + "\n"));
    // The empty serial port equals the default. It is there to show that a save keeps a key the
    // user's file already had, even when its value adds nothing.
    writeStoreByHand("labelMeter3=Mine\nserialport=\n");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be read safely")));
    { MainWindow w; }
    QSettings own(SettingsStore().fileName(), QSettings::IniFormat);
    QStringList keys = own.allKeys();
    keys.sort();
    // What the user's file held stays, even where it is a default.
    QCOMPARE(keys, (QStringList{SettingsKey::CurrentScreen, SettingsKey::Geometry, SettingsKey::LabelMeter3,
                                SettingsKey::SerialPort}));

    // With the site's file readable again its caption must come through. It would stay hidden if
    // the window had stored "Prog" while it could not see the file.
    QVERIFY(SiteFolders::write(siteFile, "labelMeter1=Site\n"));
    MainWindow mended;
    QCOMPARE(caption(mended, "labelMeter1"), QStringLiteral("Site"));
    QCOMPARE(caption(mended, "labelMeter3"), QStringLiteral("Mine"));
}

void TestSettings::storedCaptionLosesItsAudioMarks_data()
{
    QTest::addColumn<QByteArray>("stored"); // as typed, UTF-8
    QTest::addColumn<QString>("caption");
    QTest::newRow("one mark") << QByteArray("\xE2\x99\xAA Studio PGM") << QStringLiteral("Studio PGM");
    QTest::newRow("three starts' worth (regression)")
        << QByteArray("\xE2\x99\xAA \xE2\x99\xAA \xE2\x99\xAA Studio PGM") << QStringLiteral("Studio PGM");
    QTest::newRow("as Qt escapes it") << QByteArray("\\x266a \\x266a Studio PGM") << QStringLiteral("Studio PGM");
    // Only marks at the start are removed; the same sign between two words belongs to the caption.
    QTest::newRow("a note within stays") << QByteArray("Studio \xE2\x99\xAA PGM")
                                         << QStringLiteral("Studio \u266A PGM");
    QTest::newRow("none") << QByteArray("Studio PGM") << QStringLiteral("Studio PGM");
}

// Older versions stored the mark they drew before a pair fed from audio. The window
// and the headless program read the caption without it; the window writes it back so.
void TestSettings::storedCaptionLosesItsAudioMarks()
{
    QFETCH(QByteArray, stored);
    // This local name hides the caption() helper for the rest of the function, which is why the
    // labels are looked up directly below.
    QFETCH(QString, caption);
    // The first pair is fed from audio, so the window really draws a mark. Without that source a
    // mark wrongly saved with the text would not show up.
    writeStoreByHand("labelMeter1=" + stored + "\nprog_source=audio\n");
    // Opens the file anew at each call, so the result is what is on disk then. A file that cannot
    // be opened counts as empty.
    const auto bytes = [] {
        QFile file(SettingsStore().fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    {
        HeadlessStation headless(std::nullopt, QString());
        QCOMPARE(headless.core()->captions()[0], caption);
        QCOMPARE(headless.core()->snapshot()->captions[0], caption);
    }
    // The headless program reads its settings and never writes them.
    QCOMPARE(bytes(), before);
    // Each pass reads what the pass before it saved. If the drawn mark were stored with the text,
    // the caption would gain one more at each start.
    for (int start = 0; start < 3; ++start) {
        MainWindow w;
        auto *label = w.findChild<myLabel *>(QStringLiteral("labelMeter1"));
        QCOMPARE(label->text(), caption);
        // The label holds the mark apart from its text, so it can be drawn while the text that
        // gets saved stays plain.
        QCOMPARE(label->mark(), QStringLiteral("\u266A "));
        QCOMPARE(MainWindowTestAccess::station(w).captions()[0], caption);
    }
    QSettings own(SettingsStore().fileName(), QSettings::IniFormat);
    QCOMPARE(own.value(SettingsKey::LabelMeter1).toString(), caption);
}

// Not Levmark's to mend: one warning, and the user's file alone is read.
void TestSettings::unreadableSiteWideFileIsNotRead()
{
    SiteFolders site;
    // The file also has a good first caption. It must not appear in the window, which shows that
    // the file is dropped as a whole and not value by value.
    QVERIFY(SiteFolders::write(SiteFolders::path(site.second, false),
                               "labelMeter1=Site\nlabelMeter2=" + HugeList + "\n"));
    writeStoreByHand("labelMeter3=Mine\n");
    const QStringList before = site.contents();

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("labelMeter2 in .*Levmark\\.conf cannot be read safely: the "
                                                           "settings beneath the user's own are not read")));
    {
        MainWindow w;
        QCOMPARE(caption(w, "labelMeter1"), QStringLiteral("Prog"));
        QCOMPARE(caption(w, "labelMeter2"), QStringLiteral("Sub"));
        QCOMPARE(caption(w, "labelMeter3"), QStringLiteral("Mine"));
    }
    // The user's file is mended when it holds such a value, but here the site's folders must stay
    // as they were, with no kept copy beside the file either.
    QCOMPARE(site.contents(), before);
}

// A damaged user's file on a read-only folder is read from a stand-in copy; the
// site's file still lies beneath it, and the copy goes with the store.
void TestSettings::unmendableUserFileStillReadsTheSite()
{
    // The outer process only starts this same test again inside the namespace and then stops. The
    // mounts below must not be reached outside it, as they would affect the real folder.
    if (!sandbox.inside()) {
        sandbox.runCurrentTest(metaObject()->className());
        return;
    }
    SiteFolders site;
    QVERIFY(SiteFolders::write(SiteFolders::path(site.first, false), "labelMeter1=Site\nlabelMeter2=Aux\n"));
    // Found before the file is written: a store would mend it.
    const QByteArray folder = QFile::encodeName(QFileInfo(SettingsStore().fileName()).absolutePath());
    writeStoreByHand("labelMeter1=Mine\nlabelMeter3=" + HugeList + "\n");
    // Binding the folder to itself makes it a mount point of its own, so that it can be made
    // read-only without the rest of the file system.
    QCOMPARE(::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr), 0);
    // A second call is needed because Linux ignores the read-only flag when a bind mount is first
    // made; it takes effect only on a remount.
    QCOMPARE(::mount(nullptr, folder.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // Noted beforehand because the shared temporary folder may already hold copies from other
    // runs. The last check asks that none was added, not that there are none.
    const QStringList standInsBefore = QDir::temp().entryList({QStringLiteral("levmark-settings-*")});

    {
        MainWindow w;
        QCOMPARE(caption(w, "labelMeter1"), QStringLiteral("Mine"));
        QCOMPARE(caption(w, "labelMeter2"), QStringLiteral("Aux"));
        // The damaged value takes its default, while the user's first caption and the site's
        // second one are both still found.
        QCOMPARE(caption(w, "labelMeter3"), QStringLiteral("CRM"));
    }
    // Later stores find the user's own folder again.
    QCOMPARE(SettingsStore().fileName(), QString::fromLocal8Bit(folder) + QStringLiteral("/Levmark.conf"));
    QCOMPARE(QSettings().fileName(), SettingsStore().fileName());
    QCOMPARE(QDir::temp().entryList({QStringLiteral("levmark-settings-*")}), standInsBefore);
}

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file,
// so its generated code has to be compiled here, after the class.
LEVMARK_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
