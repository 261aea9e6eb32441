#include "soundfileopen.h"

#include "rawarguments.h"

#include <QStringList>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

SNDFILE *openSoundFile(const QString &name, SF_INFO *info, QString *problem)
{
    const QByteArray path = RawArguments::toBytes(name);
    struct stat named = {};
    if (::stat(path.constData(), &named) != 0) {
        const int error = errno;
        *problem = error == ENOENT ? QStringLiteral("no such file")
                 : error == EACCES ? QStringLiteral("not allowed to look at it (permission denied)")
                                   : QString::fromLocal8Bit(std::strerror(error));
        return nullptr;
    }
    if (S_ISDIR(named.st_mode)) {
        *problem = QStringLiteral("a folder, not a sound file");
        return nullptr;
    }
    *info = SF_INFO{};
    SNDFILE *file = sf_open(path.constData(), SFM_READ, info);
    if (file)
        return file;
    const int error = sf_error(nullptr);
    const QString said = QString::fromLocal8Bit(sf_strerror(nullptr)).trimmed();
    if (error == SF_ERR_UNRECOGNISED_FORMAT)
        *problem = S_ISREG(named.st_mode) && named.st_size == 0
                       ? QStringLiteral("an empty file")
                       : QStringLiteral("not a sound file in a format libsndfile reads (WAV, FLAC, AIFF, Ogg "
                                        "and more)");
    else if (error == SF_ERR_SYSTEM)
        *problem = QStringLiteral("cannot be read: %1").arg(said);
    else if (error == SF_ERR_UNSUPPORTED_ENCODING)
        *problem = QStringLiteral("a sound file in an encoding libsndfile cannot decode (%1)").arg(said);
    else
        // Past the public codes, libsndfile names its own checks: a header with a sample
        // rate or channel count of 0 ends as "SF_INFO struct incomplete", and so on.
        *problem = QStringLiteral("a damaged sound file: its header gives no sample rate, channel count or "
                                  "format that can be read (libsndfile: %1)").arg(said);
    return nullptr;
}

QString headerShortfall(SNDFILE *file)
{
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    // The container's own size is often off by a byte or left open by writers, and says
    // nothing of the sound; a chunk of sound data that the file does not hold does.
    static const QStringList containers = {QStringLiteral("RIFF"), QStringLiteral("RIFX"), QStringLiteral("RF64"),
                                           QStringLiteral("FORM")};
    for (const QString &line : QString::fromLatin1(log).split(QLatin1Char('\n'))) {
        const QString entry = line.trimmed();
        if (!entry.contains(QLatin1String("(should be")))
            continue;
        if (std::any_of(containers.begin(), containers.end(),
                        [&](const QString &c) { return entry.startsWith(c); }))
            continue;
        return entry.simplified();
    }
    return QString();
}
