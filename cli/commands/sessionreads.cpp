// The BMS information and history reads of veyra-cli, on the session record.

#include "sessionreads.h"

#include "cli/commands/commandsupport.h"
#include "cli/console.h"
#include "cli/exitcodes.h"
#include "cli/progress.h"
#include "core/history/historytexts.h"
#include "core/session/sessionrecord.h"
#include "core/status/bmstexts.h"
#include "core/status/statustexts.h"

namespace ConnectedCommands {

namespace {
// Hang guard of one module's read (both blocks), which the link does not bound by itself.
constexpr int BmsReadWaitMs = 30000;
// A system of a few modules is read in a second or two: the progress shows only when it takes longer.
constexpr int BmsProgressAfterMs = 2000;
} // namespace

int readBmsModules(GatewaySession& session, const SystemState& state,
                   QList<DeviceOutput::BmsReading>* readings, QStringList* failures)
{
    int code = ExitCode::Success;
    const bool twoBlocks = state.needsSecondCellPass();
    QObject scope; // the connection below ends with this read

    bool finished = false;
    BmsRead read;
    QObject::connect(&session.record(), &SessionRecord::bmsReadFinished, &scope, [&](const BmsRead& ended) {
        finished = true;
        read = ended;
    });

    Progress progress(standardError(), Progress::styleForStderr(), QStringLiteral("Reading BMS information"),
                      BmsProgressAfterMs);
    GatewayLink& link = session.link();
    for (int module = 1; module <= state.bmsCount; ++module) {
        const QString what = StatusTexts::BmsEntry.arg(module);
        finished = false;
        session.clearNoAnswer();
        link.readBmsInformation(module, twoBlocks);
        const Wait wait = session.waitFor([&] { return finished || session.noAnswer(); }, BmsReadWaitMs);
        if (wait != Wait::Done) {
            progress.abandon();
            return failedWait(session, wait, what);
        }
        if (!finished || !read.complete) {
            progress.abandon();
            // The link's words for a module whose status never read ready.
            const QString notReady =
                read.notReady
                    ? (read.noSuchModule ? BmsTexts::NoSuchBms : BmsTexts::NotReady).arg(read.module)
                    : QString();
            const QString failure =
                !finished             ? QStringLiteral("%1: no answer").arg(what)
                : !notReady.isEmpty() ? QStringLiteral("%1: %2").arg(what, notReady)
                : read.secondRoundFailed
                    ? QStringLiteral("%1: the second block (cells 129 to 160) was not received completely")
                          .arg(what)
                    : QStringLiteral("%1: the information was not received completely").arg(what);
            printError(failure);
            if (!failures)
                return ExitCode::Device;
            // The other BMS are read all the same; the caller says what was not.
            failures->append(failure);
            code = ExitCode::Device;
            continue;
        }
        if (readings) {
            DeviceOutput::BmsReading reading = read.reading();
            reading.index = module;
            readings->append(reading);
        }
        progress.setValue(module, state.bmsCount);
    }
    if (code == ExitCode::Success)
        progress.finish();
    return code;
}

void readHistoryRows(GatewaySession& session, int source, int count, HistoryOutcome* result)
{
    const int perBlock = HistoryTexts::RecordsPerBlock;
    const int blocks = result->blocks = count / perBlock + (count % perBlock ? 1 : 0);
    bool finished = false;
    QObject scope; // the connections below end with this read
    Progress progress(standardError(), Progress::styleForStderr(), QStringLiteral("Reading history"));
    SessionRecord& record = session.record();
    QObject::connect(&record, &SessionRecord::historyBlockTaken, &scope, [&] {
        progress.setValue(record.historyReads().current().blocksRead, blocks);
        session.progress();
    });
    QObject::connect(&record, &SessionRecord::historyReadFinished, &scope, [&](const HistoryRead& read) {
        finished = true;
        result->rows = read.rows;
        result->blocksRead = read.blocksRead;
        result->stoppedAt = read.stoppedAt;
        result->empty = read.empty;
    });

    GatewayLink& link = session.link();
    link.readHistory(source, blocks);
    bool& interrupted = result->interrupted;
    for (;;) {
        const Wait wait = session.waitFor([&] { return finished; }, GatewaySession::OperationWaitMs);
        if (wait == Wait::Done)
            break;
        if (wait == Wait::Interrupted && !interrupted) {
            // The block under way is read whole; the read ends before the next one.
            interrupted = true;
            session.clearInterrupt();
            link.cancelHistory();
            progress.abandon();
            printError(QStringLiteral("interrupted: stopping after the block being read"));
            continue;
        }
        progress.abandon();
        result->code = failedWait(session, wait, QStringLiteral("history"));
        // The whole blocks read before the read failed are kept: the BMU has moved on past them.
        const HistoryRead& current = record.historyReads().current();
        result->rows = current.rows.mid(0, count);
        result->blocksRead = current.blocksRead;
        return;
    }
    if (result->stoppedAt > 0 || interrupted || result->empty)
        progress.abandon();
    else
        progress.finish();

    result->rows = result->rows.mid(0, count);
}

} // namespace ConnectedCommands
