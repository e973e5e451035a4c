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
    bool reached = false;  // a Refresh came
    bool complete = false; // and every BMS read that was asked for
    QString error;         // why not, in words
};

// inventory: a row per site and slot ("bmu", "bms1" ...): site, slot, serial, firmware (the running
// section's), running section, table (a BMS: "A/B", both of its tables), battery type, modules,
// reachable, flags (space-separated), error. Flags: on the BMU row "mixed-bms-firmware" (the BMS read
// run different versions), "behind-bmu", "behind-bms" (the main information's BMS version, for a site
// whose BMS were not read), "behind-table"; on a BMS row "behind-bms": less than the newest of that
// version seen in the fleet (BMS: the blocks' own versions where read, the main information's else).
// A site not reached: one row, slot empty, reachable "no", and its error. The JSON has the same rows
// as objects, numbers as numbers, flags as a list and null for what is not known.
QStringList inventoryHeaders();
QList<QStringList> inventoryRows(const QList<SiteResult>& sites);
QString inventoryText(const QList<SiteResult>& sites); // aligned columns
QJsonObject inventoryDocument(const QList<SiteResult>& sites);

// status: a line per site: reachable, SOC, power, the delta of the worst BMS read (mV), the active
// warnings joined (the BMU's, then "BMS 2: ..."), the last answer (ISO 8601 UTC), the error.
QStringList statusHeaders();
QList<QStringList> statusRows(const QList<SiteResult>& sites);
QString statusText(const QList<SiteResult>& sites);
QJsonObject statusDocument(const QList<SiteResult>& sites);

// Firmware and table versions by their numbers in order: "V3.9" < "V3.12" < "V4.0-B". Negative, 0 or
// positive; 0 also when either has no number.
int compareVersions(const QString& a, const QString& b);

} // namespace FleetInventory
