#pragma once

// The Prometheus text exposition format (version 0.0.4) of every site: what `/metrics` serves.

#include <QByteArray>
#include <QList>

#include "core/fleet/sitepoller.h"
#include "core/fleet/sitesfile.h"
#include "core/fleet/sitesnapshot.h"

namespace MetricsText {

struct Site
{
    SiteConfig config;
    SiteSnapshot snapshot;
    SitePoller::Counters counters;
    bool paused = false;
};

// HELP and TYPE once per family, then a sample per site (and per BMS and cell); label values escaped; a
// family without a sample is left out. Families, in this order:
//   veyra_up{site}                        every site (1: the battery answers)
//   veyra_info{site,serial,battery_type,bmu_version,bms_version} 1, veyra_soc_ratio,
//   veyra_voltage_volts, veyra_current_amperes, veyra_power_watts,
//   veyra_temperature_celsius (the highest cell temperature)     {site}, once a Refresh came
//   veyra_bms_soc_ratio{site,bms}, veyra_bms_cell_voltage_volts{site,bms,cell},
//   veyra_bms_cell_delta_volts{site,bms}                          each BMS read
//   veyra_link_frames_total{site,direction="sent"|"received"}, veyra_link_errors_total{site,kind} (every
//   kind seen, and no_answer, incomplete, connect_failed, connection_lost always), veyra_polls_total,
//   veyra_polls_ok_total, veyra_connects_total, veyra_paused{site}                 every site
//   veyra_poll_duration_seconds{site}, veyra_last_answer_timestamp_seconds{site}  once there is one
QByteArray exposition(const QList<Site>& sites);

} // namespace MetricsText
