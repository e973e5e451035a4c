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

// HELP and TYPE once per family, then a sample per site (and per BMS and cell); label values escaped.
// Families: veyra_up, veyra_info, veyra_soc_ratio, veyra_voltage_volts, veyra_current_amperes,
// veyra_power_watts, veyra_temperature_celsius, veyra_bms_soc_ratio, veyra_bms_cell_voltage_volts,
// veyra_bms_cell_delta_volts, veyra_link_frames_total, veyra_link_errors_total, veyra_polls_total,
// veyra_poll_duration_seconds, veyra_paused, veyra_last_answer_timestamp_seconds.
QByteArray exposition(const QList<Site>& sites);

} // namespace MetricsText
