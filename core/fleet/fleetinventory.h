#pragma once

// `veyra-cli fleet inventory` and `fleet status`: the sites of a fleet side by side, as rows, and the
// flags that need the whole fleet (sites behind the newest version seen).

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/fleet/sitesfile.h"
#include "core/fleet/sitesnapshot.h"

namespace FleetInventory {

// One site as read (or not reached).
struct SiteResult
{
    SiteConfig config;
    SiteSnapshot snapshot;
    bool reached = false; // a Refresh came
    bool complete = false; // and every BMS read that was asked for
    QString error;        // why not, in words
};

// inventory: a row per site and slot ("bmu", "bms1" ...): site, slot, serial, firmware, running
// section, table, battery type, modules, reachable, flags ("mixed-bms-firmware", "behind-bmu",
// "behind-bms", "behind-table").
QStringList inventoryHeaders();
QList<QStringList> inventoryRows(const QList<SiteResult>& sites);
QString inventoryText(const QList<SiteResult>& sites); // aligned columns
QJsonObject inventoryDocument(const QList<SiteResult>& sites);

// status: a line per site: SOC, power, the delta of the worst BMS, active warnings, last answer.
QStringList statusHeaders();
QList<QStringList> statusRows(const QList<SiteResult>& sites);
QString statusText(const QList<SiteResult>& sites);
QJsonObject statusDocument(const QList<SiteResult>& sites);

} // namespace FleetInventory
