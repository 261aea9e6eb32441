#include "brokersettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostInfo>
#include <QSettings>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("BrokerSettings", text);
}

// A credentials file is two short lines; anything larger is no such file.
constexpr qint64 MaxCredentialsBytes = 4096;
// Enough of an address to recognise it in a message.
constexpr int MaxShownUrlLength = 200;

// What MQTT refuses in a topic besides its own wildcards and levels (MQTT 3.1.1, 1.5.3):
// control characters and Unicode's non-characters; a lone surrogate is no character.
bool fitsTopic(uint c)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == '/' || c == '+' || c == '#')
        return false;
    if ((c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe)
        return false;
    return !(c >= 0xd800 && c <= 0xdfff) && c <= 0x10ffff;
}

} // namespace

BrokerSettings readBrokerSettings(const QSettings &settings)
{
    using namespace BrokerSettingsKey;
    BrokerSettings broker;
    broker.enabled = settings.value(Enabled, false).toBool();
    broker.url = settings.value(Url).toString().trimmed();
    broker.name = settings.value(Name).toString().trimmed();
    broker.caFile = settings.value(CaFile).toString();
    broker.credentialsFile = settings.value(CredentialsFile).toString();
    broker.control = settings.value(Control, false).toBool();
    return broker;
}

std::optional<BrokerAddress> parseBrokerUrl(const QString &text, QString *problem)
{
    const auto refuse = [problem](const QString &why) -> std::optional<BrokerAddress> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const QUrl url(text, QUrl::StrictMode);
    const QString shown = shownBrokerUrl(text);
    if (!url.isValid() || text.isEmpty())
        return refuse(tr("\"%1\" is no address such as mqtt://broker.example:1883").arg(shown));
    BrokerAddress address;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mqtts"))
        address.tls = true;
    else if (scheme != QLatin1String("mqtt"))
        return refuse(tr("\"%1\" names no broker: the address begins with mqtt:// or mqtts://").arg(shown));
    if (!url.userInfo().isEmpty())
        return refuse(tr("the broker's address carries a user or password; name a credentials file instead"));
    if (url.host().isEmpty())
        return refuse(tr("\"%1\" names no host").arg(shown));
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return refuse(tr("\"%1\": a broker's address has no path").arg(shown));
    if (url.hasQuery() || url.hasFragment())
        return refuse(tr("\"%1\": a broker's address has no query").arg(shown));
    address.host = url.host();
    const int port = url.port(address.tls ? MqttTlsPort : MqttPort);
    if (port < 1 || port > 65535)
        return refuse(tr("\"%1\": no port %2").arg(shown).arg(port));
    address.port = quint16(port);
    return address;
}

QString shownBrokerUrl(const QString &text)
{
    QString shown;
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control)
            shown += c;
    }
    // Whatever precedes the last "@" may be a user and password, however they broke the
    // address: a "/" or "#" in the password moves where a parser thinks it ends.
    const int at = shown.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const int scheme = shown.indexOf(QLatin1String("://"));
        const int from = scheme >= 0 && scheme < at ? scheme + 3 : 0;
        shown = shown.left(from) + QStringLiteral("…@") + shown.mid(at + 1);
    }
    const int query = shown.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (query >= 0)
        shown = shown.left(query + 1) + QStringLiteral("…");
    if (shown.size() > MaxShownUrlLength)
        shown = shown.left(MaxShownUrlLength) + QStringLiteral("…");
    return shown;
}

std::optional<BrokerCredentials> readBrokerCredentials(const QString &path, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = tr("cannot read the credentials file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray text = file.read(MaxCredentialsBytes + 1);
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QList<QByteArray> lines = text.split('\n');
    if (text.size() > MaxCredentialsBytes || lines.size() < 2 || lines.at(0).trimmed().isEmpty()) {
        if (problem)
            *problem = tr("the credentials file %1 holds no user on its first line and password on its second")
                           .arg(path);
        return std::nullopt;
    }
    const auto withoutLineEnd = [](QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    };
    struct stat status;
    const bool others = ::fstat(file.handle(), &status) == 0 && (status.st_mode & S_IROTH);
    return BrokerCredentials{withoutLineEnd(lines.at(0)), withoutLineEnd(lines.at(1)), others};
}

QString brokerTopicPrefix(const QString &name, bool *changed)
{
    const QString wanted = name.isEmpty() ? QHostInfo::localHostName() : name;
    QString display;
    int length = 0;
    for (const uint c : wanted.toUcs4()) {
        if (length++ == MaxTopicNameLength)
            break;
        if (fitsTopic(c))
            display += QString::fromUcs4(&c, 1);
        else
            display += QLatin1Char('_');
    }
    if (changed)
        *changed = display != wanted;
    if (display.isEmpty())
        display = QStringLiteral("levmark");
    return QStringLiteral("levmark/") + display;
}

int brokerRetryDelaySeconds(int failures)
{
    if (failures < 0)
        return MinRetrySeconds;
    // 1 << 5 is past the longest pause already; larger shifts would overflow.
    return qMin(MaxRetrySeconds, MinRetrySeconds << qMin(failures, 5));
}
