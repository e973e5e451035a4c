#pragma once

// The Monitor tab's choices, remembered per user in the user's own configuration location
// (QSettings, user scope, "Veyra"/"veyra"), never in the data folder's veyra.ini.
struct MonitorPreferences
{
    bool autoRefresh = false;
    int refreshIntervalS = 10;

    static MonitorPreferences load();
    void save() const;
};
