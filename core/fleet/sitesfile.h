#pragma once

// The sites file of `veyra-cli serve` and `veyra-cli fleet` (an INI file, like veyra.ini): the MQTT
// broker, the metrics endpoint and one section per battery site. The package installs a commented
// example as /etc/veyra/sites.ini.
//
//   [mqtt]      host, port, username, password_file, tls_ca, tls_cert, tls_key, tls_insecure, protocol
//               ("3.1.1" or "5"), keepalive_s, prefix, discovery_prefix
//   [metrics]   listen=HOST:PORT (no section: no endpoint)
//   [serve]     control=PATH (the daemon's local control socket)
//   [site/ID]   name, host, port, interval_s (at least 5), bms_every (0: never)
//
// A file is taken whole or not at all: the first fault is reported with its line and the reason, and
// nothing of the file is used.

#include <QByteArray>
#include <QList>
#include <QString>

struct MqttSettings
{
    bool configured = false; // the file has an [mqtt] section
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 1883;
    QString username;     // empty: no user name and no password
    QString passwordFile; // the password is read from here at start, never kept in the sites file
    QString tlsCa;        // TLS when set (a CA file)
    QString tlsCert;      // a client certificate and its key, both or neither
    QString tlsKey;
    bool tlsInsecure = false; // do not check the broker's host name against its certificate
    int protocol = 5;         // 4: MQTT 3.1.1, 5: MQTT 5
    int keepaliveS = 30;
    QString prefix = QStringLiteral("veyra");
    QString discoveryPrefix = QStringLiteral("homeassistant"); // empty: no Home Assistant discovery
};

struct MetricsSettings
{
    bool enabled = false;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 9464;
};

struct SiteConfig
{
    QString id;   // [a-z0-9_-], 1..64 characters: used in every topic and id, never changes
    QString name; // what people see; may change (defaults to the id)
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 8080;
    int intervalS = 10; // status every interval_s seconds, at least MinIntervalS
    int bmsEvery = 6;   // BMS information every bms_every-th poll, the first poll included; 0: never
    int line = 0;       // the line of its [site/ID] header in the file

    static constexpr int MinIntervalS = 5;
    static constexpr int MaxIntervalS = 86400;
};

struct SitesFile
{
    MqttSettings mqtt;
    MetricsSettings metrics;
    QString controlSocket; // [serve] control=; empty: the default place (see cli/serve)
    QList<SiteConfig> sites;
    QString path; // where it was read from

    // The file's text as it stands. False with `error` as "FILE:LINE: reason" (or "FILE: reason").
    // `path` names the file in the error and is the folder relative paths in the file are taken from.
    static bool parse(const QByteArray& text, const QString& path, SitesFile* result, QString* error);
    // Which files a command needs besides the sites file: the daemon reads the broker's
    // (password_file, tls_*), which must then be readable; the fleet commands talk to no broker, and
    // the service's password file (a credential only the service can read) must not stop them.
    enum class Needs
    {
        BrokerFiles,
        SitesOnly,
    };
    // Reads and parses the file.
    static bool load(const QString& path, SitesFile* result, QString* error, Needs needs = Needs::BrokerFiles);

    const SiteConfig* site(const QString& id) const;
};

// "HOST:PORT" as --metrics and [metrics] listen= take it ("9464" alone: 127.0.0.1). False with the
// reason in `error`.
bool parseListenAddress(const QString& text, QString* host, quint16* port, QString* error);

// Whether `id` may name a site: [a-z0-9_-], 1..64 characters.
bool isValidSiteId(const QString& id);
