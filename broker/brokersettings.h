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
    // Takes commands on <prefix>/set/...: the broker's access rules say who may give them.
    bool control = false;

    bool operator==(const BrokerSettings &other) const
    {
        return enabled == other.enabled && url == other.url && name == other.name && caFile == other.caFile
               && credentialsFile == other.credentialsFile && control == other.control;
    }
    bool operator!=(const BrokerSettings &other) const { return !(*this == other); }
};

namespace BrokerSettingsKey {
constexpr char Enabled[] = "mqtt_enabled";
constexpr char Url[] = "mqtt_url";
constexpr char Name[] = "mqtt_name";
constexpr char CaFile[] = "mqtt_ca_file";
constexpr char CredentialsFile[] = "mqtt_credentials_file";
constexpr char Control[] = "mqtt_control";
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
// every log line and settings dump that names the address. The reason shows the
// address only as shownBrokerUrl() does.
std::optional<BrokerAddress> parseBrokerUrl(const QString &url, QString *problem = nullptr);

// The address as a message may show it: a user, password, query or fragment in it is
// left out ("mqtt://…@host", "mqtt://host?…"), control characters too, and it is cut
// short when long.
QString shownBrokerUrl(const QString &url);

struct BrokerCredentials
{
    QByteArray user;
    QByteArray password;
    // Others than the file's owner and group may read it: worth a warning.
    bool readableByOthers = false;

    bool operator==(const BrokerCredentials &other) const
    {
        return user == other.user && password == other.password;
    }
};

// The first line is the user, the second the password; both as written, without the
// line end (and without a UTF-8 byte-order mark an editor put before the user). Empty,
// with a reason that never quotes the file, when it cannot be read.
std::optional<BrokerCredentials> readBrokerCredentials(const QString &path, QString *problem = nullptr);

// The longest display name that goes into a topic, in characters.
constexpr int MaxTopicNameLength = 100;

// "levmark/<name>", the host name when the name is empty, as MQTT takes a topic: the
// wildcard and level characters, control characters and non-characters become "_",
// and the name is cut to MaxTopicNameLength characters. changed: set when the name had
// to be altered so.
QString brokerTopicPrefix(const QString &name, bool *changed = nullptr);

constexpr int MinRetrySeconds = 1;
constexpr int MaxRetrySeconds = 30;

// Seconds before the next try when so many tries in a row failed: 1, 2, 4 ... 30.
int brokerRetryDelaySeconds(int failures);
