#pragma once

// The service report's input from what one session read: the system state and whether its
// configuration was read back, the last blocks of each BMS read, the last read of each history log
// that gave records, and the link log's counters and last entries. The window and veyra-cli both
// write their report from it.

#include <QString>

#include "core/history/records.h"
#include "core/report/servicereport.h"

class LinkLog;
class SessionRecord;
struct AppSettings;

namespace SessionReport {

// `gateway` "host:port" while connected, empty otherwise; the balance thresholds come from `settings`.
ServiceReport::Input input(const SessionRecord& record, const AppSettings& settings, const QString& gateway,
                           const LinkLog& linkLog);

// The report's section of one history log: "BMU" or "BMS n", the history table's columns, the rows.
ServiceReport::EventSource eventSource(int source, const QList<HistoryRow>& rows);

} // namespace SessionReport
