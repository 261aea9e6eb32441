#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QSettings>

// Tests run side by side: each must read and write only its own settings.
class TestIsolation : public QObject
{
    Q_OBJECT

private slots:
    void settingsStayInTheProcessFolder();
    void dataStaysInTheProcessFolder();
};

void TestIsolation::settingsStayInTheProcessFolder()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!folder.isEmpty());
    // Under Qt's test mode this was ~/.qttest, one folder for every test process.
    const QString file = SettingsStore().fileName();
    QVERIFY2(file.startsWith(folder + QLatin1Char('/')), qPrintable(file));
    QVERIFY2(!file.contains(QLatin1String(".qttest")), qPrintable(file));
}

// The event log lives in the data folder: a test must not write the user's.
void TestIsolation::dataStaysInTheProcessFolder()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!folder.isEmpty());
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY2(data.startsWith(folder + QLatin1Char('/')), qPrintable(data));
}

LEVMARK_TEST_MAIN(TestIsolation)
#include "tst_testisolation.moc"
