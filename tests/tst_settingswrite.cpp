/*
 * Runs one test in two processes. The outer process checks that `unshare` works, then starts this
 * same executable once per data row and judges the child by its exit code and output. The child,
 * recognised by an environment variable, carries out the row: a good write, a mount that makes
 * writing fail, a failed write, then the fault removed and a last write. The settings file made by
 * the first write is what the later steps mount over, hide or read back.
 */
#include "linklamp.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "mylabel.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QProcess>
#include <QRegularExpression>

#include <sys/mount.h>
#include <unistd.h>

// A store that cannot be written: a read-only file, a read-only folder, a full disk.
// Each row runs in a mount namespace of its own, where the test may mount over its
// settings folder without touching the machine's.

namespace {

// Only its presence counts; without it the child would start another child instead of running the
// row.
constexpr char InsideVariable[] = "LEVMARK_SETTINGS_MOUNT_NAMESPACE";

bool insideRun()
{
    return qEnvironmentVariableIsSet(InsideVariable);
}

QStringList unshareArguments()
{
    // Root makes a mount namespace alone; anyone else first becomes root in a user
    // namespace of their own.
    QStringList arguments{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
    // This option also implies a new user namespace, where the mapped root may mount.
    if (::geteuid() != 0)
        arguments.prepend(QStringLiteral("--map-root-user"));
    return arguments;
}

// The path is bound onto itself, which makes even a single file a mount point. It takes two calls
// because Linux ignores the read-only flag on the first bind; the remount applies it to this mount
// alone.
bool bindReadOnly(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) == 0
           && ::mount(nullptr, name.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

bool unmount(const QString &path)
{
    // With no flags the call fails while a file on the mount is still open.
    return ::umount2(QFile::encodeName(path).constData(), 0) == 0;
}

// Fills the disk the folder is on, up to the last byte.
bool fill(const QString &folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    // Unbuffered, so a full disk shows in the result of the write itself and ends the loops.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    while (filler.write(block) > 0) {
    }
    // Single bytes take up any rest smaller than a block.
    QByteArray byte(1, 'x');
    while (filler.write(byte) > 0) {
    }
    return true;
}

QString caption(MainWindow &w)
{
    return w.findChild<myLabel *>(QStringLiteral("labelMeter1"))->text();
}

bool markShown(LinkLamp *lamp)
{
    // Samples one pixel, at four fifths of each side: (16, 16) in a 20 by 20 image. Lightness runs
    // from 0 to 255, so only a nearly white pixel counts as the mark.
    const QImage image = lamp->grab().toImage();
    const QColor inMark = image.pixelColor(image.width() * 4 / 5, image.height() * 4 / 5);
    return inMark.lightness() > 230;
}

} // namespace

class TestSettingsWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unwritableStoreIsShown_data();
    void unwritableStoreIsShown();

private:
    void runInMountNamespace();
    QString unavailable;
};

void TestSettingsWrite::initTestCase()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    // The names above are needed in both processes, the probe below only in the outer one.
    if (insideRun())
        return;
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("`unshare` not found (util-linux)");
    // Tries the real arguments on a harmless command, since `unshare` may be installed yet not
    // permitted. A skip here skips every row.
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral("unshare"), unshareArguments() + QStringList{QStringLiteral("true")});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP(qPrintable(QStringLiteral("cannot make a private mount namespace here (needs root, or user "
                                        "namespaces for others): ")
                         + QString::fromLocal8Bit(probe.readAll()).trimmed()));
}

// Runs the current row again inside a mount namespace of its own.
void TestSettingsWrite::runInMountNamespace()
{
    // Qt Test takes "function:tag", as in "unwritableStoreIsShown:full disk". It travels as one
    // argument, so the space needs no quoting.
    QString test = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        test += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(InsideVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                unshareArguments() + QStringList{QStringLiteral("--"), QCoreApplication::applicationFilePath(), test});
    // A guard against a hung child, not a speed limit.
    const bool finished = child.waitForFinished(240000);
    if (!finished)
        child.kill();
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    // A skipped test also exits with 0, so the PASS line is needed to prove that the row ran.
    QVERIFY2(output.contains(QStringLiteral("PASS   : TestSettingsWrite::unwritableStoreIsShown")), qPrintable(output));
}

void TestSettingsWrite::unwritableStoreIsShown_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only file") << QStringLiteral("file") << QStringLiteral("Read-only file system");
    QTest::newRow("read-only folder") << QStringLiteral("folder") << QStringLiteral("Read-only file system");
    QTest::newRow("full disk") << QStringLiteral("disk") << QStringLiteral("No space left on device");
}

void TestSettingsWrite::unwritableStoreIsShown()
{
    if (!insideRun()) {
        runInMountNamespace();
        return;
    }
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    const QString file = SettingsStore().fileName();
    const QString folder = QFileInfo(file).absolutePath();
    // The folder must exist before anything can be mounted on it.
    QVERIFY(QDir().mkpath(folder));

    MainWindow w;
    LinkLamp *lamp = MainWindowTestAccess::linkLamp(w);
    // This write must succeed first: it creates the file that the read-only bind needs as its
    // target.
    MainWindowTestAccess::writeSettings(w);
    QVERIFY(QFileInfo::exists(file));
    QVERIFY(lamp->settingsProblem().isEmpty());
    QVERIFY(!markShown(lamp));

    if (fault == QLatin1String("file")) {
        QVERIFY(bindReadOnly(file));
    } else if (fault == QLatin1String("folder")) {
        QVERIFY(bindReadOnly(folder));
    } else {
        // The small tmpfs hides the real folder and fills after at most sixteen blocks of 4096
        // bytes.
        QVERIFY(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") == 0);
        QVERIFY(fill(folder));
    }

    // Renamed on screen, but not stored: one line says where and why, and the lamp shows it.
    w.findChild<myLabel *>(QStringLiteral("labelMeter1"))->setText(QStringLiteral("Renamed"));
    // Must come before the write; the test also fails if the warning never arrives. The path is
    // escaped because its dots would match any character.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Settings not saved to %1: .*%2")
                                                .arg(QRegularExpression::escape(file), reason)));
    MainWindowTestAccess::writeSettings(w);
    QVERIFY2(lamp->settingsProblem().contains(reason), qPrintable(lamp->settingsProblem()));
    QVERIFY(lamp->toolTip().contains(QStringLiteral("Settings not saved: ") + lamp->settingsProblem()));
    QVERIFY(markShown(lamp));
    QCOMPARE(caption(w), QStringLiteral("Renamed"));

    // A later write that gets through clears the notice.
    if (fault == QLatin1String("file"))
        QVERIFY(unmount(file));
    else if (fault == QLatin1String("folder"))
        QVERIFY(unmount(folder));
    else
        QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
    // In the disk row the tmpfs is still mounted, so this write lands there, in the space the
    // filler gave up.
    MainWindowTestAccess::writeSettings(w);
    QVERIFY2(lamp->settingsProblem().isEmpty(), qPrintable(lamp->settingsProblem()));
    QVERIFY(!lamp->toolTip().contains(QStringLiteral("Settings not saved")));
    QVERIFY(!markShown(lamp));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().contains("labelMeter1=Renamed"));
    // An open file would keep the tmpfs busy and make the unmount below fail.
    written.close();
    if (fault == QLatin1String("disk"))
        QVERIFY(unmount(folder));
}

LEVMARK_TEST_MAIN(TestSettingsWrite)
#include "tst_settingswrite.moc"
