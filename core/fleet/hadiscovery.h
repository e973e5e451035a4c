#pragma once

// Home Assistant's MQTT discovery for one site, device-based (one retained config per device): the
// BMU as a device, each BMS as a device via the BMU. Ids come from the site id and the slot, never
// from a name, so that renaming a site or swapping a module keeps history and dashboards.

#include <QByteArray>
#include <QList>
#include <QString>

#include "core/fleet/sitesfile.h"
#include "core/fleet/sitesnapshot.h"

namespace HaDiscovery {

struct Message
{
    QString topic;      // <discovery_prefix>/device/<device id>/config
    QByteArray payload; // compact JSON; empty: delete that device's config
};

// The device ids: "veyra_<site>_bmu", "veyra_<site>_bms<n>".
QString bmuDeviceId(const SiteConfig& site);
QString bmsDeviceId(const SiteConfig& site, int index);

// The config of every device the snapshot shows (the BMU once a Refresh came; each BMS the BMU counts,
// once read), and a deletion for each BMS up to `previousBmsCount` beyond the count the BMU reports
// now. Nothing before the first Refresh (nothing is known, not even that a BMS is gone), nor without a
// discovery prefix. `version` is Veyra's own (the origin).
//
// Every entity's unique_id and default_entity_id ("sensor.<unique_id>") are the device id and a fixed
// key: "veyra_<site>_bmu_soc", "veyra_<site>_bms2_cell17". Availability: the site's status and link
// topics, both online; the link entity itself only the status topic.
QList<Message> messages(const MqttSettings& mqtt, const SiteConfig& site, const SiteSnapshot& snapshot,
                        const QString& version, int previousBmsCount = 0);

} // namespace HaDiscovery
