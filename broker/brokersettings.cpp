#include "brokersettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostInfo>
#include <QSettings>
#include <QUrl>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("BrokerSettings", text);
}

// A credentials file is two short lines; anything larger is no such file.
constexpr qint64 MaxCredentialsBytes = 4096;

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
    if (!url.isValid() || text.isEmpty())
        return refuse(tr("\"%1\" is no address such as mqtt://broker.example:1883").arg(text));
    BrokerAddress address;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mqtts"))
        address.tls = true;
    else if (scheme != QLatin1String("mqtt"))
        return refuse(tr("\"%1\" names no broker: the address begins with mqtt:// or mqtts://").arg(text));
    if (!url.userInfo().isEmpty())
        return refuse(tr("the broker's address carries a user or password; name a credentials file instead"));
    if (url.host().isEmpty())
        return refuse(tr("\"%1\" names no host").arg(text));
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return refuse(tr("\"%1\": a broker's address has no path").arg(text));
    if (url.hasQuery() || url.hasFragment())
        return refuse(tr("\"%1\": a broker's address has no query").arg(text));
    address.host = url.host();
    const int port = url.port(address.tls ? MqttTlsPort : MqttPort);
    if (port < 1 || port > 65535)
        return refuse(tr("\"%1\": no port %2").arg(text).arg(port));
    address.port = quint16(port);
    return address;
}

std::optional<BrokerCredentials> readBrokerCredentials(const QString &path, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = tr("cannot read the credentials file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray text = file.read(MaxCredentialsBytes + 1);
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
    return BrokerCredentials{withoutLineEnd(lines.at(0)), withoutLineEnd(lines.at(1))};
}

QString brokerTopicPrefix(const QString &name)
{
    QString display = name.isEmpty() ? QHostInfo::localHostName() : name;
    for (QChar &c : display) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    if (display.isEmpty())
        display = QStringLiteral("levmark");
    return QStringLiteral("levmark/") + display;
}
