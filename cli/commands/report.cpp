// veyra-cli report: the service report of the system (state, every BMS, the BMU's log, the link's
// record) written as a PDF.

#include "cli/commands/connectedcommands.h"

#include <QDateTime>
#include <QDir>

#include "cli/commands/commandsupport.h"
#include "cli/commands/sessionreads.h"
#include "cli/console.h"
#include "cli/exitcodes.h"
#include "core/history/historytexts.h"
#include "core/linklog/linklog.h"
#include "core/report/servicereport.h"
#include "core/session/sessionreport.h"

namespace ConnectedCommands {

int runReport(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    const ReportOptions& report = options.report;
    GatewaySession session(settings, options.global.trace);
    // The link's own record from the connect on, as the window keeps it.
    LinkLog linkLog;
    GatewayLink& link = session.link();
    QObject::connect(&link, &GatewayLink::frameSent, &session,
                     [&](const QByteArray& frame, qint64 at) { linkLog.addSent(frame, at); });
    QObject::connect(&link, &GatewayLink::frameReceived, &session,
                     [&](const QByteArray& frame, qint64 at) { linkLog.addReceived(frame, at); });
    QObject::connect(&link, &GatewayLink::linkEvent, &session, [&](Link::Event event, const QString& detail) {
        linkLog.addEvent(event, detail, link.clock().wallMs());
    });

    GatewaySession::Refresh refresh;
    if (const int code = connectAndRefresh(session, refresh))
        return code;
    const QDateTime created = QDateTime::currentDateTime();
    // Every BMS read whole goes into the report from the session's record; a BMS that is not read
    // whole is named in the report, and the others are read all the same.
    QStringList notRead;
    int code = readBmsModules(session, refresh.state, nullptr, &notRead);
    if (code == ExitCode::Interrupted)
        return code;
    if (code == ExitCode::Connection)
        notRead << QStringLiteral("BMS information: the connection to %1 was lost").arg(session.gatewayText());

    HistoryOutcome events;
    if (!session.connectionLost())
        readHistoryRows(session, 0, report.events, &events);
    if (events.code != ExitCode::Success) {
        // The events read whole before the failure stay in the report.
        notRead << QStringLiteral("BMU events: %1 of %2 read").arg(events.rows.size()).arg(report.events);
        code = events.code;
    }
    if (events.stoppedAt > 0) {
        const QString stopped = QString::fromLatin1(HistoryTexts::ReadStopped)
                                    .arg(events.stoppedAt)
                                    .arg(events.blocks)
                                    .arg(events.rows.size());
        printError(stopped);
        notRead << stopped;
    }
    if (events.interrupted)
        return ExitCode::Interrupted;
    session.disconnect();
    // What the session read, as the window's report has it; the BMU's log as far as --events asked (an
    // empty log has no section, a log read in part has its section).
    ServiceReport::Input input =
        SessionReport::input(session.record(), settings, session.gatewayText(), linkLog);
    input.created = created;
    input.events.clear();
    if (!events.empty)
        input.events << SessionReport::eventSource(0, events.rows);
    input.notRead = notRead;

    QString error;
    if (!ServiceReport::writePdf(input, report.out, &error)) {
        printError(QStringLiteral("cannot write the report: %1").arg(error));
        return ExitCode::File;
    }
    if (code != ExitCode::Success)
        printError(QStringLiteral("the report was written with what could be read: %1")
                       .arg(QDir::toNativeSeparators(report.out)));
    return code;
}

} // namespace ConnectedCommands
