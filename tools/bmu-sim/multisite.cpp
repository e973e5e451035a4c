#include "multisite.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cctype>

namespace {

QString okAnswer()
{
    return QStringLiteral("ok %1").arg(QDateTime::currentMSecsSinceEpoch());
}

QString errorAnswer(const QString& reason)
{
    return QStringLiteral("error ") + reason;
}

} // namespace

MultiSite::MultiSite(const DeviceConfig& base, int count, const FaultOptions& faults, bool verbose,
                     QObject* parent)
    : QObject(parent), m_verbose(verbose)
{
    m_sites.resize(static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
        Site& site = m_sites[static_cast<size_t>(n - 1)];
        site.device = std::make_unique<Device>(siteConfig(base, n, count));
        site.faults = faults;
        site.faults.seed = faults.seed + static_cast<quint32>(n - 1);
    }
}

MultiSite::~MultiSite() = default;

DeviceConfig MultiSite::siteConfig(const DeviceConfig& base, int site, int count)
{
    DeviceConfig config = base;
    config.seed = base.seed + static_cast<quint32>(site - 1);
    if (count > 1) {
        const QByteArray serial =
            base.serial ? *base.serial : Device::setupFor(base).serial; // the profile's serial
        config.serial = siteSerial(serial, site);
    }
    return config;
}

QByteArray MultiSite::siteSerial(const QByteArray& serial, int site)
{
    const QByteArray number = QByteArray::number(site);
    int digits = 0;
    while (digits < serial.size() &&
           std::isdigit(static_cast<unsigned char>(serial.at(serial.size() - 1 - digits))))
        ++digits;
    const int width = std::min<int>(serial.size(), std::max<int>(digits, number.size()));
    return serial.left(serial.size() - width) + number.rightJustified(width, '0').right(width);
}

bool MultiSite::startServer(Site& site, quint16 port, QString* error)
{
    auto server = std::make_unique<SimServer>(site.device->bank(), site.faults, m_verbose);
    if (!server->listen(m_host, port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(m_host.toString())
                     .arg(port)
                     .arg(server->errorString());
        return false;
    }
    site.port = server->port();
    site.server = std::move(server);
    return true;
}

bool MultiSite::listen(const QHostAddress& host, quint16 firstPort, QString* error)
{
    m_host = host;
    if (firstPort > 0 && firstPort + count() - 1 > 65535) {
        *error = QStringLiteral("ports %1..%2 do not exist").arg(firstPort).arg(firstPort + count() - 1);
        return false;
    }
    for (int n = 1; n <= count(); ++n) {
        const auto port = static_cast<quint16>(firstPort > 0 ? firstPort + n - 1 : 0);
        if (!startServer(m_sites[static_cast<size_t>(n - 1)], port, error)) {
            for (Site& site : m_sites)
                site.server.reset();
            return false;
        }
    }
    return true;
}

QList<quint16> MultiSite::ports() const
{
    QList<quint16> ports;
    for (const Site& site : m_sites)
        ports.append(site.port);
    return ports;
}

void MultiSite::applyPinned(Site& site)
{
    for (auto it = site.pinned.cbegin(); it != site.pinned.cend(); ++it)
        static_cast<StoredBlock*>(site.device->bank().blockAt(it.key()))->setValue(it.key(), it.value());
}

void MultiSite::advance(double seconds)
{
    for (Site& site : m_sites) {
        site.device->live()->advance(seconds);
        applyPinned(site);
    }
}

QString MultiSite::set(Site& site, const QStringList& words)
{
    bool registerOk = false;
    bool valueOk = false;
    const uint address = words.value(2).toUInt(&registerOk, 16);
    const uint value = words.value(3).toUInt(&valueOk, 16);
    if (words.size() != 4 || !registerOk || !valueOk || address > 0xFFFF || value > 0xFFFF)
        return errorAnswer(QStringLiteral("set wants SITE REGISTER VALUE, register and value in hex"));
    const auto reg = static_cast<quint16>(address);
    // Plain storage only (identity, settings, rated data, live values): a command window or an
    // image store has state a single value would not describe.
    auto* block = dynamic_cast<StoredBlock*>(site.device->bank().blockAt(reg));
    if (!block)
        return errorAnswer(QStringLiteral("register %1 holds no plain value").arg(words.at(2)));
    site.pinned.insert(reg, static_cast<quint16>(value));
    applyPinned(site);
    if (site.device->peek(reg) != static_cast<quint16>(value))
        return errorAnswer(QStringLiteral("register %1 does not read %2").arg(words.at(2), words.at(3)));
    return okAnswer();
}

QString MultiSite::control(const QString& line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    if (verb != QLatin1String("set") && verb != QLatin1String("down") && verb != QLatin1String("up"))
        return errorAnswer(QStringLiteral("unknown command; set SITE REGISTER VALUE, down SITE or up SITE"));
    bool ok = false;
    const int number = words.value(1).toInt(&ok);
    if (!ok || number < 1 || number > count())
        return errorAnswer(QStringLiteral("no site \"%1\" (1..%2)").arg(words.value(1)).arg(count()));
    Site& site = m_sites[static_cast<size_t>(number - 1)];
    if (verb == QLatin1String("set"))
        return set(site, words);
    if (words.size() != 2)
        return errorAnswer(QStringLiteral("%1 wants SITE only").arg(verb));
    if (verb == QLatin1String("down")) {
        // The server's sockets, listening and connected, go with it: the gateway is gone.
        site.server.reset();
        return okAnswer();
    }
    QString error;
    if (!site.server && !startServer(site, site.port, &error))
        return errorAnswer(error);
    return okAnswer();
}
