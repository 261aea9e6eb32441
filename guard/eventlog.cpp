#include "eventlog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The data folder locked for one append: Levmarks sharing it take turns, so a
// rotation by one never takes a line from another.
class FolderLock
{
public:
    explicit FolderLock(const QString &folder)
        : fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        if (fd >= 0)
            ::close(fd); // releases the lock
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd;
};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// All of it, or false with errno set; a signal does not cut a line.
bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

QString EventLog::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/events.csv");
}

EventLog::Layout EventLog::eventLayout()
{
    return {QByteArray(Header), [](const QDateTime &when, int lost, const QString &reason) {
                return QStringList{timestamp(when), QStringLiteral("events lost"), QString(),
                                   QStringLiteral("%1 events could not be written: %2").arg(lost).arg(reason)};
            }};
}

EventLog::EventLog(const QString &filePath, Layout rows)
    : path(filePath)
    , layout(std::move(rows))
{
}

qint64 EventLog::wholeLinesEnd(int fd, qint64 size)
{
    // Back from the end to the last line end: what follows it is a fragment.
    char block[4096];
    qint64 end = size;
    while (end > 0) {
        const qint64 start = qMax<qint64>(0, end - qint64(sizeof block));
        const ssize_t n = ::pread(fd, block, size_t(end - start), start);
        if (n != end - start)
            return -1;
        for (qint64 i = n - 1; i >= 0; --i)
            if (block[i] == '\n')
                return start + i + 1;
        end = start;
    }
    return 0;
}

bool EventLog::append(const QDateTime &when, const QString &event, const QString &pair,
                      const QString &detail)
{
    return appendRow(when, {timestamp(when), event, pair, detail});
}

bool EventLog::appendRow(const QDateTime &when, const QStringList &fields)
{
    const QByteArray line = (csvLine(fields) + QLatin1Char('\n')).toUtf8();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("cannot create its folder"));

    const FolderLock lock(folder);
    const QByteArray file = QFile::encodeName(path);
    struct stat info = {};
    // A file that cannot be rotated is not written on: the log stays bounded.
    if (::stat(file.constData(), &info) == 0 && info.st_size > 0 && info.st_size + line.size() > rotateBytes
        && !rotate())
        return failed(QStringLiteral("it cannot be rotated"));

    const int fd = ::open(file.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return failed(systemError(errno));
    qint64 size = ::fstat(fd, &info) == 0 ? info.st_size : -1;
    // A line cut by a crash, or by an older Levmark on a full disk, is taken back.
    if (size > 0) {
        const qint64 whole = wholeLinesEnd(fd, size);
        if (whole >= 0 && whole < size && ::ftruncate(fd, whole) == 0)
            size = whole;
    }
    QByteArray bytes;
    if (size == 0)
        bytes = layout.header + '\n';
    if (lostLines > 0)
        bytes += (csvLine(layout.lostRow(when, lostLines, lostReason)) + QLatin1Char('\n')).toUtf8();
    bytes += line;
    if (size < 0 || !writeAll(fd, bytes)) {
        const int error = errno;
        // Whole lines or none: what went out of this write is taken back, or else by
        // the next append, which cuts a part line off.
        if (size >= 0 && ::ftruncate(fd, size) != 0)
            qDebug().noquote() << QStringLiteral("Log %1: a part line is left until the next write")
                                      .arg(QDir::toNativeSeparators(path));
        ::close(fd);
        return failed(systemError(error));
    }
    ::close(fd);
    if (lostLines > 0)
        qInfo().noquote() << QStringLiteral("Log %1 is written again; %2 %3 were lost")
                                 .arg(QDir::toNativeSeparators(path))
                                 .arg(lostLines)
                                 .arg(layout.rows);
    lostLines = 0;
    lostReason.clear();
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

QString EventLog::inertText(const QString &text)
{
    // A leading = + - @ or control character starts a formula in common spreadsheets.
    static const QString starters = QStringLiteral("=+-@\t\r\n");
    if (!text.isEmpty() && starters.contains(text.front()))
        return QLatin1Char('\'') + text;
    return text;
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

bool EventLog::failed(const QString &why)
{
    ++lostLines;
    lostReason = why;
    if (failureReported)
        return false;
    failureReported = true;
    qWarning().noquote() << QStringLiteral("Log %1 cannot be written (%2); %3 go to the journal only")
                                .arg(QDir::toNativeSeparators(path), why, layout.rows);
    return false;
}
