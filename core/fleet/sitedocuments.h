#pragma once

// What a site's snapshot becomes on the wire of the telemetry: the JSON of its topics, the changes of
// its warnings, and its inventory. Pure functions of the snapshot; the daemon (cli/serve) publishes
// them, `veyra-cli fleet` prints them.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/fleet/sitesfile.h"
#include "core/fleet/sitesnapshot.h"

namespace SiteDocuments {

// <prefix>/<site>/bmu: the keys of `veyra-cli status --json`, plus "site", "time" (ISO 8601 UTC of
// the Refresh) and "cell_delta_mv".
QJsonObject bmu(const SiteConfig& site, const SiteSnapshot& snapshot);
// <prefix>/<site>/bms/<n>: the keys of one `veyra-cli bms --json` entry (cells included), plus "site"
// and "time" (of the last BMS read). {"site"} alone for a BMS not read.
QJsonObject bms(const SiteConfig& site, const SiteSnapshot& snapshot, int index);
// <prefix>/<site>/inventory: serials; BMU versions of both sections and the running one; each BMS's
// serial, section versions, running section and table versions; the BMU's table version; battery
// type; module and BMS counts; whether the BMS run different firmware ("mixed_bms_firmware"). Only
// "site" and "name" before the first Refresh.
QJsonObject inventory(const SiteConfig& site, const SiteSnapshot& snapshot);

// Compact JSON, as published.
QByteArray compact(const QJsonObject& document);
// A wall time as the documents write it: ISO 8601 UTC to the second, "2027-01-04T14:00:00Z".
QString isoTime(qint64 ms);
// Highest minus lowest cell voltage of the Refresh, whole mV (the bmu document's "cell_delta_mv").
int cellDeltaMv(const SystemState& state);

// A warning that appeared or cleared (<prefix>/<site>/events, not retained).
struct WarningChange
{
    QString source;  // "bmu", or "bms3"
    QString warning; // its text, as status and bms show it
    bool active = false;
    QJsonObject toJson(const SiteConfig& site, qint64 atMs) const;
};
// What changed from `before` to `now` (each a list of warning texts of one source), in the order of
// `before` (cleared) and then of `now` (appeared).
QList<WarningChange> warningChanges(const QString& source, const QStringList& before, const QStringList& now);
// The warnings of one BMS reading, as bms --json names them; empty for a BMS not read.
QStringList bmsWarnings(const SiteSnapshot& snapshot, int index);

} // namespace SiteDocuments
