// Feeds any bytes to Levmark as its settings file and reads every key as the window
// does. A crash, an exception or a huge allocation in Qt's reader is a finding.

#include "settingskeys.h"
#include "settingsstore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QTemporaryDir *folder = nullptr;
int runs = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The GUI types (pictures, fonts) are then known to Qt's stream reader too.
    static QGuiApplication app(*argc, *argv);
    folder = new QTemporaryDir;
    // One warning per corrupt input would drown the fuzzer's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("levmark.settings.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A new name each run: Qt caches what it parsed by name, size and time.
    const QString path = folder->filePath(QStringLiteral("Levmark-%1.conf").arg(++runs));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    {
        using namespace SettingsKey;
        SettingsStore settings(path, QSettings::NativeFormat);
        settings.value(IsServer, false).toBool();
        settings.value(UseUdp, false).toBool();
        for (const char *key : {SerialPort, ServerHost, ServerPort, ClientHost, ClientPort, LabelMeter1,
                                LabelMeter2, LabelMeter3})
            storedText(settings.value(key));
        settings.value(CurrentScreen, 0).toInt();
        settings.value(Geometry).toByteArray();
        // Whatever else the file holds is parsed too.
        for (const QString &key : settings.allKeys())
            settings.value(key).toString();
    }
    QDir dir(folder->path());
    for (const QString &name : dir.entryList(QDir::Files))
        dir.remove(name);
    return 0;
}
