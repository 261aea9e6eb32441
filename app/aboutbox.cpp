#include "aboutbox.h"

#include "settingskeys.h"
#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QWidget>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("AboutBox", text);
}

} // namespace

QString aboutText(const QString &eventLogPath, const QStringList &notes)
{
    QStringList lines;
    lines << QStringLiteral("Levmark " LEVMARK_VERSION)
          << tr("Peak programme meters and studio clock for a broadcast mixing console")
          << QString::fromLatin1(AppIdentity::OrganizationName) << QString()
          << tr("Event log: %1").arg(QDir::toNativeSeparators(eventLogPath))
          << tr("From audio: DIN 45406 peak meters (IEC 60268-10 Type I); loudness and true peak after "
                "ITU-R BS.1770-4 and EBU R 128, read as libebur128 reads them");
    for (const QString &note : notes) {
        // One line each: a note cannot push the others out of the box.
        const QString line = note.simplified();
        if (!line.isEmpty())
            lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

void showAboutBox(QWidget *parent, const QString &eventLogPath, const QStringList &notes)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("aboutBox"));
    box.setWindowTitle(tr("About Levmark"));
    box.setTextFormat(Qt::PlainText);
    box.setText(aboutText(eventLogPath, notes));
    if (parent)
        box.setIconPixmap(parent->windowIcon().pixmap(64, 64));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
