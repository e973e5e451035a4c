// veyra-cli history: the records of one log, as a table, JSON or a file.

#include "cli/commands/connectedcommands.h"

#include <QDir>
#include <QIODevice>

#include "cli/commands/commandsupport.h"
#include "cli/commands/sessionreads.h"
#include "cli/console.h"
#include "cli/exitcodes.h"
#include "cli/historyoutput.h"
#include "core/history/historytexts.h"

namespace ConnectedCommands {

int runHistory(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    const HistoryOptions& history = options.history;
    GatewaySession session(settings, options.global.trace);
    GatewaySession::Refresh refresh;
    if (const int code = connectAndRefresh(session, refresh))
        return code;
    const SystemState& state = refresh.state;
    // The window offers the BMU and BMS1 .. BMSn of the system read.
    const int sources = state.overview.historySources.size();
    if (history.source >= sources) {
        printError(QStringLiteral("--source: %1 is not in this system, which has %2 BMS (bms1 to bms%2)")
                       .arg(history.sourceName())
                       .arg(sources - 1));
        return ExitCode::Usage;
    }

    HistoryOutcome read;
    readHistoryRows(session, history.source, history.count, &read);
    if (read.code != ExitCode::Success) {
        // What was read whole is written before the failure's own exit code.
        if (!read.rows.isEmpty()) {
            const int written = writeHistoryResult(options, read.rows, standardOutput(), standardError());
            if (written != ExitCode::Success)
                return written;
            printError(QStringLiteral("%1 records of %2 whole blocks kept")
                           .arg(read.rows.size())
                           .arg(read.blocksRead));
        }
        return read.code;
    }
    session.disconnect();
    const QList<HistoryRow>& rows = read.rows;
    const int blocks = read.blocks;
    const int blocksRead = read.blocksRead;
    const int stoppedAt = read.stoppedAt;
    const bool empty = read.empty;
    const bool interrupted = read.interrupted;
    const int written = writeHistoryResult(options, rows, standardOutput(), standardError());
    if (written != ExitCode::Success)
        return written;
    if (empty) {
        // An empty log is the BMU's whole answer: the result holds no rows.
        printError(QString::fromLatin1(HistoryTexts::SourceEmpty).arg(historySourceText(history.source)));
        return ExitCode::Success;
    }
    if (stoppedAt > 0) {
        printError(
            QString::fromLatin1(HistoryTexts::ReadStopped).arg(stoppedAt).arg(blocks).arg(rows.size()));
        return ExitCode::Device;
    }
    if (interrupted) {
        printError(QStringLiteral("interrupted: %1 records of %2 whole blocks kept")
                       .arg(rows.size())
                       .arg(blocksRead));
        return ExitCode::Interrupted;
    }
    return ExitCode::Success;
}

int writeHistoryResult(const CliOptions& options, const QList<HistoryRow>& rows, QIODevice* out,
                       QIODevice* err)
{
    const HistoryOptions& history = options.history;
    TableWriter writer;
    if (!history.out.isEmpty()) {
        if (!writer.writeFile(history.out, historyTable(rows))) {
            writeMessage(err, QStringLiteral("cannot write %1: %2")
                                  .arg(QDir::toNativeSeparators(history.out), writer.errorString()));
            return ExitCode::File;
        }
        return ExitCode::Success;
    }
    const bool written = options.global.json
                             ? writer.writeJson(out, historyDocument(history.sourceName(), rows))
                             : writer.writeText(out, historyTable(rows));
    if (!written) {
        writeMessage(err, QStringLiteral("cannot write the result: %1").arg(writer.errorString()));
        return ExitCode::File;
    }
    return ExitCode::Success;
}

} // namespace ConnectedCommands
