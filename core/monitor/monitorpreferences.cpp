/*
 * Keeps two user choices in a per-user ini file: save() writes both keys, and load() starts from
 * the struct's defaults and replaces what it can read.
 */
#include "monitorpreferences.h"

#include <QSettings>

#include <algorithm>

#include "core/monitor/autorefresh.h"

namespace {
// The user's own settings file, whatever the program's application and organisation names:
// <user configuration location>/Veyra/veyra.ini.
const QString Organisation = QStringLiteral("Veyra");
const QString Application = QStringLiteral("veyra");
const QString AutoRefreshKey = QStringLiteral("monitor/auto_refresh");
const QString IntervalKey = QStringLiteral("monitor/refresh_interval_s");
} // namespace

MonitorPreferences MonitorPreferences::load()
{
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, Organisation, Application);
    MonitorPreferences prefs;
    prefs.autoRefresh = settings.value(AutoRefreshKey, prefs.autoRefresh).toBool();
    bool ok = false;
    // Text that is not a whole number leaves the default of 10 in place, while a number out of
    // range is pulled to the nearest limit: a stored 2 becomes 5 and 5000 becomes 3600.
    const int interval = settings.value(IntervalKey, prefs.refreshIntervalS).toInt(&ok);
    if (ok)
        prefs.refreshIntervalS =
            std::clamp(interval, int(AutoRefresh::MinIntervalS), int(AutoRefresh::MaxIntervalS));
    return prefs;
}

void MonitorPreferences::save() const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, Organisation, Application);
    settings.setValue(AutoRefreshKey, autoRefresh);
    settings.setValue(IntervalKey, refreshIntervalS);
}
