#include "controlaccess.h"

#include "allowedhosts.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ControlAccess {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ControlAccess", text);
}

QByteArray digestOf(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

bool visibleAscii(const QByteArray &token)
{
    for (const char c : token) {
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> readTokenDigest(const QString &path, QString *problem)
{
    const auto refuse = [problem, &path](const QString &why) -> std::optional<QByteArray> {
        if (problem)
            *problem = tr("the token file %1 %2").arg(path, why);
        return std::nullopt;
    };
    // Not blocking: a FIFO put there would otherwise hold the display until written.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return refuse(tr("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return refuse(tr("is no regular file"));
    }
    if (status.st_mode & S_IROTH) {
        ::close(fd);
        return refuse(tr("may be read by every user of this machine; let only Levmark's user (or group) read "
                         "it (chmod o-r)"));
    }
    QByteArray content(int(MaxTokenFileBytes + 1), '\0');
    qint64 filled = 0;
    while (filled < content.size()) {
        const ssize_t got = ::read(fd, content.data() + filled, size_t(content.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += got;
    }
    ::close(fd);
    if (filled > MaxTokenFileBytes)
        return refuse(tr("is larger than %1 bytes").arg(MaxTokenFileBytes));
    content.truncate(int(filled));
    const QByteArray token = content.trimmed();
    if (token.isEmpty())
        return refuse(tr("is empty"));
    if (!visibleAscii(token))
        return refuse(tr("holds more than one word of visible ASCII characters"));
    return digestOf(token);
}

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // volatile: the compiler may not turn the loop into one that stops early.
    volatile unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference = difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return difference == 0;
}

bool bearerMatches(const QByteArray &authorization, const QByteArray &digest)
{
    static const QByteArray scheme = "bearer ";
    const QByteArray value = authorization.trimmed();
    // The scheme's name is case-insensitive; the token is not.
    const bool bearer = value.size() > scheme.size() && value.left(scheme.size()).toLower() == scheme;
    const QByteArray presented = bearer ? value.mid(scheme.size()).trimmed() : QByteArray();
    // Hashed either way, so a missing scheme costs as long as a wrong token.
    const bool equal = constantTimeEqual(digestOf(presented), digest);
    return bearer && !presented.isEmpty() && !digest.isEmpty() && equal;
}

bool sameOrigin(const QByteArray &origin, const QByteArray &host)
{
    static const QByteArray scheme = "http://";
    const QByteArray value = origin.trimmed();
    if (value.left(scheme.size()).toLower() != scheme)
        return false;
    QString originName;
    quint16 originPort = 0;
    QString hostName;
    quint16 hostPort = 0;
    if (!splitHost(value.mid(scheme.size()), &originName, &originPort) || !splitHost(host, &hostName, &hostPort))
        return false;
    // An origin is a scheme, a name and a port, nothing after them.
    if (value.mid(scheme.size()).contains('/'))
        return false;
    const auto port = [](quint16 given) { return given == 0 ? quint16(80) : given; };
    return originName == hostName && port(originPort) == port(hostPort);
}

} // namespace ControlAccess
