#include "settings.h"

#include <QDir>
#include <QSettings>

#include "core/platform/datafolder.h"

namespace {
// The gateway's own Wi-Fi network always puts it at this address.
const char* const kGatewayHost = "192.168.4.1";
constexpr quint16 kGatewayPort = 8080;
// The maker's update server.
const char* const kUpdateHost = "203.0.113.21";
constexpr quint16 kUpdatePort = 21;

quint16 readPort(const QSettings& ini, const QString& key, quint16 fallback)
{
    bool ok = false;
    const uint port = ini.value(key).toUInt(&ok);
    return (ok && port > 0 && port <= 65535) ? static_cast<quint16>(port) : fallback;
}

constexpr int MaxThresholdMv = 5000;

// A threshold key: absent keeps `fallback`; a whole number of millivolts from 1 to 5000 is taken; anything
// else is not (`ok` false).
int readThreshold(const QSettings& ini, const QString& key, int fallback, bool& ok)
{
    if (!ini.contains(key))
        return fallback;
    bool number = false;
    const int mv = ini.value(key).toString().trimmed().toInt(&number);
    if (!number || mv < 1 || mv > MaxThresholdMv) {
        ok = false;
        return fallback;
    }
    return mv;
}
} // namespace

AppSettings AppSettings::defaults()
{
    AppSettings s;
    s.gatewayHost = QString::fromLatin1(kGatewayHost);
    s.gatewayPort = kGatewayPort;
    s.updateHost = QString::fromLatin1(kUpdateHost);
    s.updatePort = kUpdatePort;
    return s;
}

QString AppSettings::defaultPath()
{
    return QDir(DataFolder::current().path).filePath(DataFolder::SettingsFileName);
}

AppSettings AppSettings::load(const QString& iniPath)
{
    AppSettings s = defaults();
    const QSettings ini(iniPath, QSettings::IniFormat);
    s.gatewayHost = ini.value(QStringLiteral("gateway/host"), s.gatewayHost).toString().trimmed();
    s.gatewayPort = readPort(ini, QStringLiteral("gateway/port"), s.gatewayPort);
    s.updateHost = ini.value(QStringLiteral("update/host"), s.updateHost).toString().trimmed();
    s.updatePort = readPort(ini, QStringLiteral("update/port"), s.updatePort);
    s.updateUser = ini.value(QStringLiteral("update/user")).toString();
    s.updatePassword = ini.value(QStringLiteral("update/password")).toString();
    // The two thresholds go together: one that is not a number of millivolts, or a notice above the
    // warning, and both keep their defaults.
    bool thresholdsOk = true;
    const int notice =
        readThreshold(ini, QStringLiteral("balance/notice_mv"), s.balanceNoticeMv, thresholdsOk);
    const int warning =
        readThreshold(ini, QStringLiteral("balance/warning_mv"), s.balanceWarningMv, thresholdsOk);
    if (thresholdsOk && notice <= warning) {
        s.balanceNoticeMv = notice;
        s.balanceWarningMv = warning;
    }
    if (s.gatewayHost.isEmpty())
        s.gatewayHost = defaults().gatewayHost;
    if (s.updateHost.isEmpty())
        s.updateHost = defaults().updateHost;
    return s;
}
