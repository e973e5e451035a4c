// The service report's input gathered from the session record.

#include "sessionreport.h"

#include <QDateTime>

#include "core/history/tablecolumns.h"
#include "core/linklog/linklog.h"
#include "core/platform/settings.h"
#include "core/session/sessionrecord.h"
#include "core/status/statustexts.h"

namespace SessionReport {

ServiceReport::EventSource eventSource(int source, const QList<HistoryRow>& rows)
{
    ServiceReport::EventSource section{source == 0 ? StatusTexts::HistorySourceBmu
                                                   : StatusTexts::BmsEntry.arg(source),
                                       TableColumns::History,
                                       {}};
    for (const HistoryRow& row : rows)
        section.rows << row.fields();
    return section;
}

ServiceReport::Input input(const SessionRecord& record, const AppSettings& settings, const QString& gateway,
                           const LinkLog& linkLog)
{
    ServiceReport::Input input;
    input.created = QDateTime::currentDateTime();
    input.version = ServiceReport::programVersion();
    input.gateway = gateway;
    input.stateRead = record.state().valid;
    input.state = record.state();
    input.configurationRead = record.configurationRead();
    input.thresholds = {settings.balanceNoticeMv, settings.balanceWarningMv};
    for (const DeviceOutput::BmsReading& reading : record.bmsReads().readings())
        input.modules << reading;
    const QMap<int, QList<HistoryRow>>& events = record.historyReads().rowsBySource();
    for (auto it = events.cbegin(); it != events.cend(); ++it) {
        if (!it.value().isEmpty())
            input.events << eventSource(it.key(), it.value());
    }
    input.counters = linkLog.counters();
    input.linkEntries = linkLog.last(ServiceReport::LinkEntries);
    return input;
}

} // namespace SessionReport
