#include "eventlog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString EventLog::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/events.csv");
}

EventLog::EventLog(const QString &filePath)
    : path(filePath)
{
}

bool EventLog::append(const QDateTime &when, const QString &event, const QString &pair,
                      const QString &detail)
{
    const QByteArray line =
        (csvLine({timestamp(when), event, pair, detail}) + QLatin1Char('\n')).toUtf8();
    const QFileInfo info(path);
    // A file that cannot be rotated is not written on: the log stays bounded.
    if (info.exists() && info.size() > 0 && info.size() + line.size() > rotateBytes && !rotate()) {
        reportFailure(QStringLiteral("it cannot be rotated"));
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        reportFailure(QStringLiteral("cannot create its folder"));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        reportFailure(file.errorString());
        return false;
    }
    QByteArray bytes;
    if (file.size() == 0)
        bytes = QByteArray(Header) + '\n';
    bytes += line;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        reportFailure(file.errorString());
        return false;
    }
    file.close();
    failureReported = false;
    return true;
}

QString EventLog::timestamp(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString EventLog::csvLine(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields) {
        if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
            || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))) {
            QString escaped = field;
            escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            quoted.append(QLatin1Char('"') + escaped + QLatin1Char('"'));
        } else {
            quoted.append(field);
        }
    }
    return quoted.join(QLatin1Char(','));
}

bool EventLog::rotate()
{
    // events.csv.4 falls off the end; each older file moves one place down.
    const auto numbered = [this](int n) { return path + QLatin1Char('.') + QString::number(n); };
    QFile::remove(numbered(KeptFiles - 1));
    for (int n = KeptFiles - 2; n >= 1; --n)
        if (QFile::exists(numbered(n)))
            QFile::rename(numbered(n), numbered(n + 1));
    return QFile::rename(path, numbered(1));
}

void EventLog::reportFailure(const QString &why)
{
    if (failureReported)
        return;
    failureReported = true;
    qWarning().noquote() << QStringLiteral("Event log %1 cannot be written (%2); events go to the journal only")
                                .arg(QDir::toNativeSeparators(path), why);
}
