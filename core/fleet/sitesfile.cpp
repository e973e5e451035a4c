#include "core/fleet/sitesfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>

namespace {

const QString SitePrefix = QStringLiteral("site/");

// The keys each section takes, in the order the header lists them.
const QStringList MqttKeys = {
    QStringLiteral("host"),          QStringLiteral("port"),         QStringLiteral("username"),
    QStringLiteral("password_file"), QStringLiteral("tls_ca"),       QStringLiteral("tls_cert"),
    QStringLiteral("tls_key"),       QStringLiteral("tls_insecure"), QStringLiteral("protocol"),
    QStringLiteral("keepalive_s"),   QStringLiteral("prefix"),       QStringLiteral("discovery_prefix"),
};
const QStringList MetricsKeys = {QStringLiteral("listen")};
const QStringList ServeKeys = {QStringLiteral("control")};
const QStringList SiteKeys = {QStringLiteral("name"), QStringLiteral("host"), QStringLiteral("port"),
                              QStringLiteral("interval_s"), QStringLiteral("bms_every")};

constexpr int MaxSiteIdLength = 64;
constexpr int MinBmsEvery = 0;
constexpr int MaxBmsEvery = 1000;
constexpr int MinKeepaliveS = 5;
constexpr int MaxKeepaliveS = 3600;

// A file the sites file names (password_file, tls_*), with the line of its key.
struct NamedFile
{
    QString key;
    QString* path;
    int line;
};

struct Parser
{
    QString file;   // as the errors name it
    QString folder; // relative paths are taken from here
    SitesFile result;
    QString reason; // the first fault
    int faultLine = 0;
    QList<NamedFile> files;

    bool fail(int line, const QString& why)
    {
        faultLine = line;
        reason = why;
        return false;
    }

    // A whole number within min..max; `atLeast` words the lower bound alone ("at least 5").
    bool number(int line, const QString& key, const QString& value, int min, int max, int* out)
    {
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (!ok)
            return fail(line, QStringLiteral("%1: \"%2\" is not a whole number").arg(key, value));
        if (n < min)
            return fail(line, QStringLiteral("%1: %2 is too small, at least %3").arg(key).arg(n).arg(min));
        if (n > max)
            return fail(line, QStringLiteral("%1: %2 is too large, at most %3").arg(key).arg(n).arg(max));
        *out = int(n);
        return true;
    }
    bool port(int line, const QString& key, const QString& value, quint16* out)
    {
        int n = 0;
        if (!number(line, key, value, 1, 65535, &n))
            return false;
        *out = quint16(n);
        return true;
    }
    bool host(int line, const QString& key, const QString& value, QString* out)
    {
        if (value.isEmpty())
            return fail(line, QStringLiteral("%1: empty").arg(key));
        if (value.contains(QRegularExpression(QStringLiteral("\\s"))))
            return fail(line, QStringLiteral("%1: \"%2\" is not a host name or address").arg(key, value));
        *out = value;
        return true;
    }
    bool path(int line, const QString& key, const QString& value, QString* out)
    {
        if (value.isEmpty())
            return fail(line, QStringLiteral("%1: empty").arg(key));
        *out = QDir::cleanPath(QDir(folder).absoluteFilePath(value));
        return true;
    }
    bool topicPrefix(int line, const QString& key, const QString& value, bool mayBeEmpty, QString* out)
    {
        if (value.isEmpty() && !mayBeEmpty)
            return fail(line, QStringLiteral("%1: empty").arg(key));
        if (value.contains(QLatin1Char('+')) || value.contains(QLatin1Char('#')) ||
            value.startsWith(QLatin1Char('/')) || value.endsWith(QLatin1Char('/')))
            return fail(line, QStringLiteral("%1: \"%2\" is not a topic prefix (no +, # or leading or "
                                             "trailing /)")
                                  .arg(key, value));
        *out = value;
        return true;
    }

    bool mqttKey(int line, const QString& key, const QString& value)
    {
        MqttSettings& m = result.mqtt;
        if (key == QLatin1String("host"))
            return host(line, key, value, &m.host);
        if (key == QLatin1String("port"))
            return port(line, key, value, &m.port);
        if (key == QLatin1String("username")) {
            if (value.isEmpty())
                return fail(line, QStringLiteral("username: empty"));
            m.username = value;
            return true;
        }
        if (key == QLatin1String("password_file") || key == QLatin1String("tls_ca") ||
            key == QLatin1String("tls_cert") || key == QLatin1String("tls_key")) {
            QString* target = key == QLatin1String("password_file") ? &m.passwordFile
                              : key == QLatin1String("tls_ca")      ? &m.tlsCa
                              : key == QLatin1String("tls_cert")    ? &m.tlsCert
                                                                    : &m.tlsKey;
            if (!path(line, key, value, target))
                return false;
            files.append({key, target, line});
            return true;
        }
        if (key == QLatin1String("tls_insecure")) {
            const QString v = value.toLower();
            if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1"))
                m.tlsInsecure = true;
            else if (v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("0"))
                m.tlsInsecure = false;
            else
                return fail(line,
                            QStringLiteral("tls_insecure: \"%1\" is neither true nor false").arg(value));
            return true;
        }
        if (key == QLatin1String("protocol")) {
            if (value == QLatin1String("3.1.1") || value == QLatin1String("4"))
                m.protocol = 4;
            else if (value == QLatin1String("5"))
                m.protocol = 5;
            else
                return fail(line, QStringLiteral("protocol: \"%1\" is not 3.1.1, 4 or 5").arg(value));
            return true;
        }
        if (key == QLatin1String("keepalive_s"))
            return number(line, key, value, MinKeepaliveS, MaxKeepaliveS, &m.keepaliveS);
        if (key == QLatin1String("prefix"))
            return topicPrefix(line, key, value, false, &m.prefix);
        return topicPrefix(line, key, value, true, &m.discoveryPrefix);
    }

    bool siteKey(int line, const QString& key, const QString& value)
    {
        SiteConfig& site = result.sites.last();
        if (key == QLatin1String("name")) {
            if (value.isEmpty())
                return fail(line, QStringLiteral("name: empty"));
            site.name = value;
            return true;
        }
        if (key == QLatin1String("host"))
            return host(line, key, value, &site.host);
        if (key == QLatin1String("port"))
            return port(line, key, value, &site.port);
        if (key == QLatin1String("interval_s"))
            return number(line, key, value, SiteConfig::MinIntervalS, SiteConfig::MaxIntervalS,
                          &site.intervalS);
        return number(line, key, value, MinBmsEvery, MaxBmsEvery, &site.bmsEvery);
    }

    bool parse(const QByteArray& text)
    {
        QByteArray bytes = text;
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        const QList<QByteArray> lines = bytes.split('\n');
        QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");

        QString section;             // "" before the first section
        QSet<QString> keysSeen;      // in the current section
        QMap<QString, int> sections; // section name -> line
        QMap<QString, int> keyLines; // "section/key" -> line, for the checks of pairs
        for (int i = 0; i < lines.size(); ++i) {
            const int line = i + 1;
            QByteArray raw = lines.at(i);
            if (raw.endsWith('\r'))
                raw.chop(1);
            QTextCodec::ConverterState state;
            const QString decoded = utf8->toUnicode(raw.constData(), raw.size(), &state);
            if (state.invalidChars > 0)
                return fail(line, QStringLiteral("not UTF-8 text"));
            const QString trimmed = decoded.trimmed();
            if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ||
                trimmed.startsWith(QLatin1Char('#')))
                continue;

            if (trimmed.startsWith(QLatin1Char('['))) {
                if (!trimmed.endsWith(QLatin1Char(']')))
                    return fail(line, QStringLiteral("a section header must end with ]"));
                const QString name = trimmed.mid(1, trimmed.size() - 2).trimmed();
                const bool isSite = name.startsWith(SitePrefix);
                if (!isSite && name != QLatin1String("mqtt") && name != QLatin1String("metrics") &&
                    name != QLatin1String("serve"))
                    return fail(
                        line,
                        QStringLiteral("unknown section [%1] (mqtt, metrics, serve or site/ID)").arg(name));
                if (sections.contains(name))
                    return fail(line, isSite ? QStringLiteral("site %1 is already defined on line %2")
                                                   .arg(name.mid(SitePrefix.size()))
                                                   .arg(sections.value(name))
                                             : QStringLiteral("section [%1] is already defined on line %2")
                                                   .arg(name)
                                                   .arg(sections.value(name)));
                if (isSite) {
                    const QString id = name.mid(SitePrefix.size());
                    if (!isValidSiteId(id))
                        return fail(line, QStringLiteral("invalid site id \"%1\" (a-z, 0-9, _ and -, 1 to %2 "
                                                         "characters)")
                                              .arg(id)
                                              .arg(MaxSiteIdLength));
                    SiteConfig site;
                    site.id = id;
                    site.name = id;
                    site.line = line;
                    result.sites.append(site);
                } else if (name == QLatin1String("mqtt")) {
                    result.mqtt.configured = true;
                } else if (name == QLatin1String("metrics")) {
                    result.metrics.enabled = true;
                }
                sections.insert(name, line);
                section = name;
                keysSeen.clear();
                continue;
            }

            const int equals = trimmed.indexOf(QLatin1Char('='));
            if (equals < 0)
                return fail(line, QStringLiteral("neither a [section] nor a key=value line"));
            const QString key = trimmed.left(equals).trimmed();
            QString value = trimmed.mid(equals + 1).trimmed();
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            if (key.isEmpty())
                return fail(line, QStringLiteral("a key is missing before ="));
            if (section.isEmpty())
                return fail(line, QStringLiteral("key \"%1\" outside a section").arg(key));
            const bool inSite = section.startsWith(SitePrefix);
            const QStringList& known = inSite                                ? SiteKeys
                                       : section == QLatin1String("mqtt")    ? MqttKeys
                                       : section == QLatin1String("metrics") ? MetricsKeys
                                                                             : ServeKeys;
            if (!known.contains(key))
                return fail(line, QStringLiteral("unknown key \"%1\" in [%2] (%3)")
                                      .arg(key, section, known.join(QStringLiteral(", "))));
            if (keysSeen.contains(key))
                return fail(line, QStringLiteral("key \"%1\" twice in [%2]").arg(key, section));
            keysSeen.insert(key);
            keyLines.insert(section + QLatin1Char('/') + key, line);

            bool ok = true;
            if (inSite) {
                ok = siteKey(line, key, value);
            } else if (section == QLatin1String("mqtt")) {
                ok = mqttKey(line, key, value);
            } else if (section == QLatin1String("metrics")) {
                QString why;
                ok = parseListenAddress(value, &result.metrics.host, &result.metrics.port, &why) ||
                     fail(line, QStringLiteral("listen: %1").arg(why));
            } else {
                ok = path(line, key, value, &result.controlSocket);
            }
            if (!ok)
                return false;
        }

        const auto lineOf = [&](const char* key) {
            return keyLines.value(QStringLiteral("mqtt/") + QLatin1String(key));
        };
        const MqttSettings& m = result.mqtt;
        if (!m.passwordFile.isEmpty() && m.username.isEmpty())
            return fail(lineOf("password_file"), QStringLiteral("password_file needs a username"));
        if (!m.tlsCert.isEmpty() && m.tlsKey.isEmpty())
            return fail(lineOf("tls_cert"), QStringLiteral("tls_cert needs tls_key"));
        if (!m.tlsKey.isEmpty() && m.tlsCert.isEmpty())
            return fail(lineOf("tls_key"), QStringLiteral("tls_key needs tls_cert"));
        if (result.sites.isEmpty())
            return fail(0, QStringLiteral("no site: at least one [site/ID] section is needed"));
        return true;
    }

    QString error() const
    {
        return faultLine > 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(faultLine).arg(reason)
                             : QStringLiteral("%1: %2").arg(file, reason);
    }
};

bool runParser(Parser& parser, const QByteArray& text, const QString& path)
{
    parser.file = path;
    parser.folder = QFileInfo(path).absolutePath();
    parser.result.path = path;
    return parser.parse(text);
}

} // namespace

bool SitesFile::parse(const QByteArray& text, const QString& path, SitesFile* result, QString* error)
{
    Parser parser;
    if (!runParser(parser, text, path)) {
        if (error)
            *error = parser.error();
        return false;
    }
    *result = parser.result;
    return true;
}

bool SitesFile::load(const QString& path, SitesFile* result, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: cannot read: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray text = file.readAll();
    Parser parser;
    bool ok = runParser(parser, text, path);
    for (int i = 0; ok && i < parser.files.size(); ++i) {
        const NamedFile& named = parser.files.at(i);
        QFile namedFile(*named.path);
        if (!namedFile.open(QIODevice::ReadOnly))
            ok = parser.fail(named.line, QStringLiteral("%1: cannot read %2: %3")
                                             .arg(named.key, *named.path, namedFile.errorString()));
    }
    if (!ok) {
        if (error)
            *error = parser.error();
        return false;
    }
    *result = parser.result;
    return true;
}

const SiteConfig* SitesFile::site(const QString& id) const
{
    for (const SiteConfig& config : sites) {
        if (config.id == id)
            return &config;
    }
    return nullptr;
}

bool parseListenAddress(const QString& text, QString* host, quint16* port, QString* error)
{
    const QString value = text.trimmed();
    QString hostPart = QStringLiteral("127.0.0.1");
    QString portPart = value;
    if (value.startsWith(QLatin1Char('['))) { // [IPv6]:PORT
        const int close = value.indexOf(QLatin1String("]:"));
        if (close < 0) {
            *error = QStringLiteral("\"%1\" is not HOST:PORT").arg(text);
            return false;
        }
        hostPart = value.mid(1, close - 1);
        portPart = value.mid(close + 2);
        if (QHostAddress(hostPart).protocol() != QAbstractSocket::IPv6Protocol) {
            *error = QStringLiteral("\"%1\" is not an IPv6 address").arg(hostPart);
            return false;
        }
    } else if (value.contains(QLatin1Char(':'))) {
        const int colon = value.lastIndexOf(QLatin1Char(':'));
        hostPart = value.left(colon);
        portPart = value.mid(colon + 1);
        if (hostPart.isEmpty() || hostPart.contains(QLatin1Char(':')) ||
            hostPart.contains(QRegularExpression(QStringLiteral("\\s")))) {
            *error = QStringLiteral("\"%1\" is not HOST:PORT").arg(text);
            return false;
        }
    }
    bool ok = false;
    const int n = portPart.toInt(&ok);
    if (!ok || portPart.startsWith(QLatin1Char('+')) || n < 1 || n > 65535) {
        *error = QStringLiteral("\"%1\" is not a port (1 to 65535)").arg(portPart);
        return false;
    }
    *host = hostPart;
    *port = quint16(n);
    return true;
}

bool isValidSiteId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}
