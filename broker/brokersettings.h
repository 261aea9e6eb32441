#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

class QSettings;

// Where and how Levmark publishes to the site's message broker (MQTT). Off unless
// switched on; the password never lives in the settings, only in a file they name.
struct BrokerSettings
{
    bool enabled = false;
    // mqtt://host[:port] or mqtts://host[:port] (TLS).
    QString url;
    // The display's name in the topics; the host name when empty.
    QString name;
    // TLS: a CA file to trust instead of the system's store.
    QString caFile;
    // A file whose first line is the user and whose second line is the password.
    QString credentialsFile;
};

namespace BrokerSettingsKey {
constexpr char Enabled[] = "mqtt_enabled";
constexpr char Url[] = "mqtt_url";
constexpr char Name[] = "mqtt_name";
constexpr char CaFile[] = "mqtt_ca_file";
constexpr char CredentialsFile[] = "mqtt_credentials_file";
} // namespace BrokerSettingsKey

BrokerSettings readBrokerSettings(const QSettings &settings);

struct BrokerAddress
{
    QString host;
    quint16 port = 1883;
    bool tls = false;
};

constexpr quint16 MqttPort = 1883;
constexpr quint16 MqttTlsPort = 8883;

// Empty, with the reason, for anything but mqtt:// or mqtts://, a host and an
// optional port. A user or password in the address is refused: they would show in
// every log line and settings dump that names the address.
std::optional<BrokerAddress> parseBrokerUrl(const QString &url, QString *problem = nullptr);

struct BrokerCredentials
{
    QByteArray user;
    QByteArray password;
};

// The first line is the user, the second the password; both as written, without the
// line end. Empty, with a reason that never quotes the file, when it cannot be read.
std::optional<BrokerCredentials> readBrokerCredentials(const QString &path, QString *problem = nullptr);

// "levmark/<name>": the name with MQTT's wildcard and level characters replaced, the
// host name when empty.
QString brokerTopicPrefix(const QString &name);
