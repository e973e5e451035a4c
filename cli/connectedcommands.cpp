/*
 * Runs the commands that need the gateway and turns each ending into an exit code. run() picks the
 * command, which opens its own GatewaySession, connects and, except for watch, refreshes once
 * before its real work. Longer operations follow one pattern: connect handlers to the session's
 * link, start the operation, then wait until a handler sets a flag. The handlers write into locals
 * of the waiting function, so they must be connected before the start. Helpers that return a
 * failing code have already printed its message, so callers just pass the code on.
 */
#include "connectedcommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonObject>

#include <algorithm>
#include <climits>

#include "cli/console.h"
#include "core/history/tablecolumns.h"
#include "core/linklog/linklog.h"
#include "core/report/servicereport.h"
#include "core/status/deviceoutput.h"
#include "cli/exitcodes.h"
#include "cli/gatewaysession.h"
#include "cli/historyoutput.h"
#include "cli/progress.h"
#include "cli/transferplan.h"
#include "core/history/historytexts.h"
#include "core/status/bmstexts.h"
#include "core/status/statustexts.h"

namespace ConnectedCommands {

namespace {
// WatchOutput::open puts it ahead of the device headers, matching the time that writeRow puts
// ahead of the values.
const char* const WatchTimeHeader = "time";

// Hang guards of the waits that the link does not bound by itself.
constexpr int BmsReadWaitMs = 30000; // one module, both blocks
constexpr int ConfigurationWriteWaitMs = 15000;
// A system of a few modules is read in a second or two: the progress shows only when it takes longer.
constexpr int BmsProgressAfterMs = 2000;

// The name in `names` that `given` stands for, in any case; empty when none.
QString matchName(const QStringList& names, const QString& given)
{
    // The list's own spelling is returned, not the user's, so the result can be looked up in the
    // same list again. Blanks around the given name are ignored: " abc " finds "ABC".
    for (const QString& name : names) {
        if (name.compare(given.trimmed(), Qt::CaseInsensitive) == 0)
            return name;
    }
    return QString();
}

// Any family other than HighVoltage reads as low-voltage, so resolveConfigure asks for this text
// only once the serial number is known to name a family.
QString familyText(SystemInfo::Family family)
{
    return family == SystemInfo::Family::HighVoltage ? QStringLiteral("high-voltage")
                                                     : QStringLiteral("low-voltage");
}

using Wait = GatewaySession::Wait;

// The exit code of a wait that did not end in Done, its message printed.
int failedWait(const GatewaySession& session, Wait wait, const QString& what)
{
    printError(session.waitText(wait, what));
    switch (wait) {
    case Wait::ConnectionLost:
        return ExitCode::Connection;
    case Wait::Interrupted:
        return ExitCode::Interrupted;
    // A timeout means the link held but the device did not finish, hence ExitCode::Device. Done is
    // listed to complete the switch; callers test for it first.
    case Wait::Done:
    case Wait::TimedOut:
        break;
    }
    return ExitCode::Device;
}

// Callers write "if (const int code = ...)", which relies on ExitCode::Success being 0. The same
// holds for the other helpers that return a code.
int connectSession(GatewaySession& session)
{
    QString error;
    if (session.connectToGateway(&error))
        return ExitCode::Success;
    printError(error);
    // Ctrl-C during the connect also makes it fail, so the session is asked which of the two it
    // was.
    return session.interrupted() ? ExitCode::Interrupted : ExitCode::Connection;
}

// Connects and refreshes: the system state every connected command starts from.
int connectAndRefresh(GatewaySession& session, GatewaySession::Refresh& refresh)
{
    if (const int code = connectSession(session))
        return code;
    refresh = session.refresh();
    if (refresh.ok()) {
        // A missing read-back is a notice, not a failure: the command goes on, and
        // refresh.configurationRead lets its output tell the two cases apart.
        if (!refresh.configurationRead)
            printError(
                QStringLiteral("the configuration read-back got no answer: the settings are those of the "
                               "main information"));
        return ExitCode::Success;
    }
    printError(session.refreshFailure(refresh));
    // The same mapping as failedWait, but with the refresh's own failure text. What is neither a
    // lost connection nor Ctrl-C, such as a timeout, becomes ExitCode::Device.
    if (refresh.wait == Wait::ConnectionLost)
        return ExitCode::Connection;
    return refresh.wait == Wait::Interrupted ? ExitCode::Interrupted : ExitCode::Device;
}

int writeJson(const QJsonObject& document)
{
    TableWriter writer;
    if (writer.writeJson(standardOutput(), document))
        return ExitCode::Success;
    printError(QStringLiteral("cannot write the result: %1").arg(writer.errorString()));
    return ExitCode::File;
}

int writeText(const QString& text)
{
    // QIODevice::write returns -1 on an error, so an empty text, which writes 0 bytes, still
    // counts as a success.
    if (standardOutput()->write(text.toUtf8()) >= 0)
        return ExitCode::Success;
    printError(QStringLiteral("cannot write the result: %1").arg(standardOutput()->errorString()));
    return ExitCode::File;
}

QString historySourceText(int source)
{
    // Source 0 is the BMU's own log; source n above 0 is that of BMS n.
    return source == 0 ? StatusTexts::HistorySourceBmu : StatusTexts::BmsEntry.arg(source);
}

QString gridText(int index)
{
    const QStringList grids{StatusTexts::OffGrid, StatusTexts::OnGrid, StatusTexts::BackUp};
    // value() gives an empty string for an index outside the list, where the index operator would
    // not be allowed.
    return grids.value(index);
}

QString phaseText(int index)
{
    // Any index but 0 reads as three-phase.
    return index == 0 ? StatusTexts::SinglePhase : StatusTexts::ThreePhase;
}
} // namespace

// The smallest of the commands: one refresh, then its state as a JSON document or as text. A
// refresh without the configuration read-back still gives a result, and the flag goes along to the
// output.
int runStatus(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    GatewaySession session(settings, options.global.trace);
    GatewaySession::Refresh refresh;
    if (const int code = connectAndRefresh(session, refresh))
        return code;
    session.disconnect();
    if (options.global.json)
        return writeJson(DeviceOutput::statusDocument(refresh.state, refresh.configurationRead));
    return writeText(DeviceOutput::statusText(refresh.state, refresh.configurationRead));
}

// Reads the BMS information of every BMS of the system; the readings in `readings`. Returns the exit
// code, its message printed.
static int readBmsModules(GatewaySession& session, const SystemState& state, QList<DeviceOutput::BmsReading>* readings)
{
    // Decided once for the whole system and used for each module: whether a second block of cells
    // has to be read.
    const bool twoBlocks = state.needsSecondCellPass();
    QObject scope; // the connections below end with this read

    DeviceOutput::BmsReading reading;
    bool finished = false;
    bool complete = false;
    bool secondRoundFailed = false;
    GatewayLink& link = session.link();
    // Round 0 carries the first block and a later round the upper one. Both land in the one
    // reading shared by the loop below.
    QObject::connect(&link, &GatewayLink::bmsBlock, &scope, [&](const QByteArray& block, int, int round) {
        (round == 0 ? reading.block : reading.upperBlock) = block;
    });
    QObject::connect(&link, &GatewayLink::bmsSecondRoundFailed, &scope, [&] { secondRoundFailed = true; });
    QString notReady; // the link's words for a module whose status never read ready
    // Only keeps the words; the wait still goes on until the read is reported finished or
    // unanswered.
    QObject::connect(&link, &GatewayLink::bmsNotReady, &scope, [&](int module, bool noSuchModule) {
        notReady = (noSuchModule ? BmsTexts::NoSuchBms : BmsTexts::NotReady).arg(module);
    });
    // finished says that the read is over, complete that it brought everything. A read can end
    // without being whole, and the loop needs both to choose its message.
    QObject::connect(&link, &GatewayLink::bmsReadFinished, &scope, [&](bool whole) {
        finished = true;
        complete = whole;
    });

    Progress progress(standardError(), Progress::styleForStderr(), QStringLiteral("Reading BMS information"),
                      BmsProgressAfterMs);
    // Modules are numbered from 1. With a bmsCount of 0 the loop does not run, and the read
    // succeeds with no readings.
    for (int module = 1; module <= state.bmsCount; ++module) {
        const QString what = StatusTexts::BmsEntry.arg(module);
        // The handlers write into the same variables for each module, so these are reset before
        // the next read. Otherwise the blocks or a failure of module 1 could show up as those of
        // module 2.
        reading = DeviceOutput::BmsReading{module, {}, {}};
        finished = complete = secondRoundFailed = false;
        notReady.clear();
        // A no-answer mark left from an earlier exchange would end the wait below at once.
        session.clearNoAnswer();
        link.readBmsInformation(module, twoBlocks);
        // Either event ends the wait as Done: the read finished, or the session noted that no
        // answer came. The test after it tells them apart.
        const Wait wait = session.waitFor([&] { return finished || session.noAnswer(); }, BmsReadWaitMs);
        if (wait != Wait::Done) {
            progress.abandon();
            return failedWait(session, wait, what);
        }
        if (!finished || !complete) {
            progress.abandon();
            // The most specific cause wins: no answer at all, then the link's words for a module
            // that is not ready, then a failed second round, and last the general text.
            printError(!finished ? QStringLiteral("%1: no answer").arg(what)
                       : !notReady.isEmpty() ? QStringLiteral("%1: %2").arg(what, notReady)
                       : secondRoundFailed
                           ? QStringLiteral("%1: the second block (cells 129 to 160) was not "
                                            "received completely")
                                 .arg(what)
                           : QStringLiteral("%1: the information was not received completely").arg(what));
            return ExitCode::Device;
        }
        // Reached only with a whole reading. When a later module fails, the list keeps the earlier
        // ones, but both callers return the code and leave them unused.
        readings->append(reading);
        progress.setValue(module, state.bmsCount);
    }
    progress.finish();
    return ExitCode::Success;
}

// All or nothing: one module that cannot be read ends the command with its code, and nothing is
// written for the others.
int runBms(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    GatewaySession session(settings, options.global.trace);
    GatewaySession::Refresh refresh;
    if (const int code = connectAndRefresh(session, refresh))
        return code;
    const SystemState& state = refresh.state;
    QList<DeviceOutput::BmsReading> readings;
    if (const int code = readBmsModules(session, state, &readings))
        return code;
    session.disconnect();
    // The shape comes from the state of the refresh, so the output needs nothing more from the
    // link.
    const DeviceOutput::BmsShape shape = DeviceOutput::bmsShape(state);
    if (options.global.json)
        return writeJson(DeviceOutput::bmsDocument(readings, shape));
    return writeText(DeviceOutput::bmsText(readings, shape));
}

// What a history read gave: the rows of the whole blocks read (at most the count asked for), and how
// it ended.
struct HistoryRead
{
    int code = ExitCode::Success; // not Success: a wait failed, its message printed
    QList<HistoryRow> rows;
    int blocks = 0;
    // Counted as blocks arrive, so after a stop or Ctrl-C it can be lower than blocks.
    int blocksRead = 0;
    int stoppedAt = 0; // the block that could not be read whole, 0 if none
    bool empty = false;
    bool interrupted = false;
};

// Reads `count` records of log `source`; Ctrl-C stops it after the block being read.
static void readHistoryRows(GatewaySession& session, const SystemState& state, int source, int count,
                            HistoryRead* result)
{
    const int perBlock = HistoryTexts::RecordsPerBlock;
    // Rounded up, as the log is read in whole blocks. If a block held 10 records, a count of 25
    // would ask for 3 blocks and a count of 30 for 3 as well.
    const int blocks = result->blocks = count / perBlock + (count % perBlock ? 1 : 0);
    const bool highVoltage = isHighVoltageSerial(state.serial());
    // References into the result: the handlers fill the caller's struct directly, so it is up to
    // date on the early return too.
    QList<HistoryRow>& rows = result->rows;
    int& blocksRead = result->blocksRead;
    int& stoppedAt = result->stoppedAt;
    bool& empty = result->empty;
    bool finished = false;
    QObject scope; // the connections below end with this read
    Progress progress(standardError(), Progress::styleForStderr(), QStringLiteral("Reading history"));
    GatewayLink& link = session.link();
    // The source here is the signal's own and hides the parameter. It picks the decoder: BMU
    // records depend on the system's voltage family, BMS records do not.
    QObject::connect(&link, &GatewayLink::historyBlock, &scope, [&](const QByteArray& block, int source) {
        // Bytes after the records are cut off before decoding; a shorter block passes through as
        // it is.
        const QByteArray records = block.left(HistoryRecord::BlockSize);
        rows += source == 0 ? decodeBmuBlock(records, highVoltage) : decodeBmsBlock(records);
        ++blocksRead;
        progress.setValue(blocksRead, blocks);
        session.progress();
    });
    // This handler and the next only note why the read ended short. The wait below goes on until
    // historyFinished.
    QObject::connect(&link, &GatewayLink::historyStopped, &scope, [&](int block, int) { stoppedAt = block; });
    QObject::connect(&link, &GatewayLink::historySourceEmpty, &scope, [&] { empty = true; });
    QObject::connect(&link, &GatewayLink::historyFinished, &scope, [&] { finished = true; });

    link.readHistory(source, blocks);
    bool& interrupted = result->interrupted;
    // Goes round a second time only after the first Ctrl-C, to let the block under way arrive.
    // Done or any other failed wait leaves the loop.
    for (;;) {
        const Wait wait = session.waitFor([&] { return finished; }, GatewaySession::OperationWaitMs);
        if (wait == Wait::Done)
            break;
        // A second Ctrl-C fails this test and falls through to failedWait, which ends the read at
        // once with ExitCode::Interrupted.
        if (wait == Wait::Interrupted && !interrupted) {
            // The block under way is read whole; the read ends before the next one.
            interrupted = true;
            // Cleared so that the next wait can run; with the interrupt still set it would end
            // straight away and be taken for a second Ctrl-C.
            session.clearInterrupt();
            link.cancelHistory();
            progress.abandon();
            printError(QStringLiteral("interrupted: stopping after the block being read"));
            continue;
        }
        progress.abandon();
        result->code = failedWait(session, wait, QStringLiteral("history"));
        return;
    }
    // The progress is finished only for a read that got everything asked for; the other endings
    // are explained by a message from the caller.
    if (stoppedAt > 0 || interrupted || empty)
        progress.abandon();
    else
        progress.finish();

    // Drops the surplus of the last block: in the example above, 30 rows read for a count of 25
    // are cut to the first 25.
    rows = rows.mid(0, count);
}

// Writes whatever rows were read before judging how the read ended, so a stopped or interrupted
// read still gives its rows, with an exit code that says they are not all.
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
    // The list counts the BMU too. With 4 sources, 0 to 3 are valid, and source 4 is refused with
    // "3 BMS (bms1 to bms3)"; the one argument fills both places of %2.
    if (history.source >= sources) {
        printError(QStringLiteral("--source: %1 is not in this system, which has %2 BMS (bms1 to bms%2)")
                       .arg(history.sourceName())
                       .arg(sources - 1));
        return ExitCode::Usage;
    }

    HistoryRead read;
    readHistoryRows(session, state, history.source, history.count, &read);
    // After a failed wait no result is written, not even the rows that had arrived.
    if (read.code != ExitCode::Success)
        return read.code;
    session.disconnect();
    const QList<HistoryRow>& rows = read.rows;
    const int blocks = read.blocks;
    const int blocksRead = read.blocksRead;
    const int stoppedAt = read.stoppedAt;
    const bool empty = read.empty;
    const bool interrupted = read.interrupted;
    // A failed write returns first, ahead of the messages about the read, since the user then has
    // no result at all.
    const int written = writeHistoryResult(options, rows, standardOutput(), standardError());
    if (written != ExitCode::Success)
        return written;
    if (empty) {
        // An empty log is the BMU's whole answer: the result holds no rows.
        printError(QString::fromLatin1(HistoryTexts::SourceEmpty).arg(historySourceText(history.source)));
        return ExitCode::Success;
    }
    // Tested before the interrupt: when a block failed and Ctrl-C came as well, the failed block
    // decides the exit code.
    if (stoppedAt > 0) {
        printError(
            QString::fromLatin1(HistoryTexts::ReadStopped).arg(stoppedAt).arg(blocks).arg(rows.size()));
        return ExitCode::Device;
    }
    // The rows are those of whole blocks only, cut to the count asked for.
    if (interrupted) {
        printError(QStringLiteral("interrupted: %1 records of %2 whole blocks kept")
                       .arg(rows.size())
                       .arg(blocksRead));
        return ExitCode::Interrupted;
    }
    return ExitCode::Success;
}

// Keeps one session open for all refreshes. A refresh that merely fails costs its row and the loop
// goes on; a lost connection or a failed write ends the command.
int runWatch(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    const WatchOptions& watch = options.watch;
    GatewaySession session(settings, options.global.trace);
    if (const int code = connectSession(session))
        return code;
    // The output is opened before the first refresh, so a file that cannot be written is reported
    // without waiting for a reading.
    WatchOutput output;
    if (!output.open(watch, DeviceOutput::watchHeaders(), standardOutput())) {
        printError(output.errorString());
        return ExitCode::File;
    }

    QElapsedTimer running;
    running.start();
    // The -1 means no limit, not an overrun; the uses below are each guarded by durationMs > 0.
    const auto durationLeft = [&] {
        return watch.durationMs > 0 ? watch.durationMs - running.elapsed() : -1;
    };
    for (int refreshes = 0;;) {
        // Started before the refresh so that its time is taken off the pause below.
        QElapsedTimer sinceStart;
        sinceStart.start();
        const GatewaySession::Refresh refresh = session.refresh();
        ++refreshes;
        if (refresh.wait == Wait::ConnectionLost)
            return failedWait(session, refresh.wait, QStringLiteral("watch"));
        // Ctrl-C is the ordinary way to end a watch without a limit, so it leads to Success and
        // not to ExitCode::Interrupted.
        if (refresh.wait == Wait::Interrupted)
            break;
        if (refresh.ok()) {
            if (!output.writeRow(QDateTime::currentDateTime(), DeviceOutput::watchRow(refresh.state))) {
                printError(output.errorString());
                return ExitCode::File;
            }
        } else {
            printError(session.refreshFailure(refresh) + QStringLiteral(" (no row written)"));
        }
        // A count of 0 sets no limit. The refresh just made is included, whether it gave a row or
        // not.
        if (watch.count > 0 && refreshes >= watch.count)
            break;
        if (watch.durationMs > 0 && durationLeft() <= 0)
            break;
        // With an interval of 10000 ms and a refresh of 2500 ms the pause is 7500. A refresh
        // longer than the interval gives 0, and the next one follows without a pause.
        qint64 pause = std::max<qint64>(0, watch.intervalMs - sinceStart.elapsed());
        if (watch.durationMs > 0)
            pause = std::min(pause, durationLeft());
        // The wait serves as a pause that still notices Ctrl-C and a lost connection. The limit to
        // INT_MAX keeps a long interval from overflowing the int.
        const Wait wait = session.waitFor([] { return false; }, int(std::min<qint64>(pause, INT_MAX)));
        if (wait == Wait::ConnectionLost)
            return failedWait(session, wait, QStringLiteral("watch"));
        if (wait == Wait::Interrupted)
            break;
        // Say the duration is 10000 ms and the interval 4000: refreshes start near 0, 4000 and
        // 8000, the last pause is cut to end near 10000, and this test stops a fourth refresh.
        if (watch.durationMs > 0 && durationLeft() <= 0)
            break;
    }
    return ExitCode::Success;
}

// The serial number from the refresh decides which inverters and battery types are valid, so the
// options can be checked only after connecting. Both checks come before the write, and a refusal
// there sends no settings.
int runConfigure(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    GatewaySession session(settings, options.global.trace);
    GatewaySession::Refresh refresh;
    if (const int code = connectAndRefresh(session, refresh))
        return code;
    const ConfigurePlan plan = resolveConfigure(options.configure, refresh.state.serial());
    if (!plan.ok()) {
        printError(plan.error);
        return ExitCode::Usage;
    }
    // The second check, on the combined input. It can find several problems, which are printed
    // together, one to a line.
    const SystemInfo::SetupRequest request = SystemInfo::buildSetupRequest(plan.input);
    if (!request.ok()) {
        printError(StatusTexts::SetupRefused.arg(request.problems.join(QLatin1Char('\n'))));
        return ExitCode::Usage;
    }

    // One variable for the three possible answers: it stays None while none has come, which is
    // what the wait tests.
    enum class Outcome
    {
        None,
        Written,
        Refused,
        Unanswered
    } outcome = Outcome::None;
    // Has a meaning only when the outcome is Refused.
    quint8 exceptionCode = 0;
    GatewayLink& link = session.link();
    QObject::connect(&link, &GatewayLink::configurationWritten, &session,
                     [&] { outcome = Outcome::Written; });
    QObject::connect(&link, &GatewayLink::configurationRefused, &session, [&](quint8 code) {
        outcome = Outcome::Refused;
        exceptionCode = code;
    });
    QObject::connect(&link, &GatewayLink::configurationUnanswered, &session,
                     [&] { outcome = Outcome::Unanswered; });
    link.writeConfiguration(request.settings);
    const Wait wait = session.waitFor([&] { return outcome != Outcome::None; }, ConfigurationWriteWaitMs);
    // Here no answer was reported in time, or the connection was lost or Ctrl-C pressed. The
    // link's own report of an unanswered write arrives as an outcome and is handled below.
    if (wait != Wait::Done)
        return failedWait(session, wait, QStringLiteral("configure"));
    session.disconnect();
    if (outcome == Outcome::Refused) {
        // Two hex digits, filled with a zero: code 3 shows as 03 and code 10 as 0a.
        printError(StatusTexts::SetupException.arg(uint(exceptionCode), 2, 16, QLatin1Char('0')));
        return ExitCode::Device;
    }
    if (outcome == Outcome::Unanswered) {
        printError(QStringLiteral("configure: the BMU did not answer the settings write"));
        return ExitCode::Device;
    }
    // Looked up by index so that the result shows the list's spelling, not what the user typed.
    const QString batteryType =
        SystemInfo::setupLists(refresh.state.serial()).batteryTypes.value(plan.input.batteryTypeIndex);
    if (options.global.json)
        return writeJson(QJsonObject{{QStringLiteral("written"), true},
                                     {QStringLiteral("inverter"), plan.input.inverter},
                                     {QStringLiteral("battery_type"), batteryType},
                                     {QStringLiteral("modules"), options.configure.moduleCount},
                                     {QStringLiteral("grid"), gridText(plan.input.gridIndex)},
                                     {QStringLiteral("phase"), phaseText(plan.input.phaseIndex)}});
    // The form of arg() that takes several strings fills all places in one pass, so a percent sign
    // in an inverter name is not taken for a place. It takes strings only, which suits the plan's
    // moduleCount; the JSON above uses the number from the options.
    return writeText(
        QStringLiteral("Settings written:\nInverter      %1\nBattery type  %2\nModules       %3\n"
                       "Grid          %4\nPhase         %5\n")
            .arg(plan.input.inverter, batteryType, plan.input.moduleCount, gridText(plan.input.gridIndex),
                 phaseText(plan.input.phaseIndex)));
}

// Checks in order of cost: the file can be read, its content makes a plan, and the plan still
// holds for the system read. Only then is anything transferred.
int runUpdate(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    const QString& path = options.update.file;
    const QString reason = unreadableFileReason(path);
    if (!reason.isEmpty()) {
        printError(reason);
        return ExitCode::File;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        printError(
            QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return ExitCode::File;
    }
    const QByteArray content = file.readAll();
    const bool firmware = options.command == CliCommand::UpdateFirmware;
    // Called with null before the connection and with the refreshed state after it. The path and
    // the content are the same both times.
    const auto planFor = [&](const SystemState* state) {
        return firmware ? TransferPlan::firmware(path, content, state)
                        : TransferPlan::table(path, content, state);
    };
    // What the file alone says is checked before anything is sent.
    if (const TransferPlan::Plan plan = planFor(nullptr); !plan.ok()) {
        printError(plan.error);
        // The plan carries its own exit code, so the kinds of refusal can end differently.
        return plan.exitCode;
    }

    GatewaySession session(settings, options.global.trace);
    GatewaySession::Refresh refresh;
    if (const int code = connectAndRefresh(session, refresh))
        return code;
    // Planned anew and not patched: the job or packets sent below come from this plan, made with
    // the system's state.
    const TransferPlan::Plan plan = planFor(&refresh.state);
    if (!plan.ok()) {
        printError(plan.error);
        return plan.exitCode;
    }

    // Filled in by the transferFinished handler; success and finalText are used only after
    // finished has ended the wait.
    bool finished = false;
    bool success = false;
    QString finalText;
    Progress progress(standardError(), Progress::styleForStderr(),
                      firmware ? QStringLiteral("Sending firmware")
                               : QStringLiteral("Sending parameter table"));
    GatewayLink& link = session.link();
    QObject::connect(&link, &GatewayLink::transferProgress, &session,
                     [&](GatewayLink::Transfer, int packet, int packets) {
                         progress.setValue(packet, packets);
                         session.progress();
                     });
    QObject::connect(&link, &GatewayLink::transferMessage, &session, [&](const QString& text) {
        // The message goes to the same stderr as the progress, so the progress is given up first.
        progress.abandon();
        writeMessage(standardError(), text);
        session.progress();
    });
    QObject::connect(&link, &GatewayLink::restartChecked, &session, [&](const QString& running) {
        // An empty version means that none was read after the restart and is shown as "(no
        // answer)".
        writeMessage(standardError(), QStringLiteral("the BMU runs %1")
                                          .arg(running.isEmpty() ? QStringLiteral("(no answer)") : running));
        session.progress();
    });
    QObject::connect(&link, &GatewayLink::transferFinished, &session, [&](bool ok, const QString& text) {
        finished = true;
        success = ok;
        finalText = text;
    });

    if (plan.firmware)
        link.transferFirmware(plan.job);
    else
        link.transferTable(plan.tableStartFrame, plan.tablePackets);
    const Wait wait = session.waitFor([&] { return finished; }, GatewaySession::OperationWaitMs);
    if (wait != Wait::Done) {
        // Without this the link would be left with the transfer under way while the command is
        // already returning.
        link.cancel();
        progress.abandon();
        // Ctrl-C is reported as a cancelled transfer with ExitCode::Device, unlike the interrupted
        // waits that go through failedWait.
        if (wait == Wait::Interrupted) {
            printError(QStringLiteral("cancelled: the transfer was stopped"));
            return ExitCode::Device;
        }
        return failedWait(session, wait,
                          firmware ? QStringLiteral("update firmware") : QStringLiteral("update table"));
    }
    session.disconnect();
    if (success) {
        progress.finish();
        return writeText(finalText + QLatin1Char('\n'));
    }
    progress.abandon();
    // A transfer can end without a text of its own; the user then gets this sentence instead of an
    // empty error.
    printError(finalText.isEmpty() ? QStringLiteral("the transfer was ended by another exchange")
                                   : finalText);
    return ExitCode::Device;
}

// Gathers the state, each module's reading, the BMU's events and the link's record in one session,
// then writes a PDF. A failed module read or a failed wait ends it without a report.
int runReport(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    const ReportOptions& report = options.report;
    GatewaySession session(settings, options.global.trace);
    // The link's own record from the connect on, as the window keeps it.
    LinkLog linkLog;
    // These handlers are connected before connectAndRefresh, as frames sent during the connect
    // would otherwise be missing from the record.
    GatewayLink& link = session.link();
    QObject::connect(&link, &GatewayLink::frameSent, &session,
                     [&](const QByteArray& frame, qint64 at) { linkLog.addSent(frame, at); });
    QObject::connect(&link, &GatewayLink::frameReceived, &session,
                     [&](const QByteArray& frame, qint64 at) { linkLog.addReceived(frame, at); });
    // Frames bring their own time with the signal; events do not, so they are stamped from the
    // link's clock.
    QObject::connect(&link, &GatewayLink::linkEvent, &session, [&](Link::Event event, const QString& detail) {
        linkLog.addEvent(event, detail, link.clock().wallMs());
    });

    GatewaySession::Refresh refresh;
    if (const int code = connectAndRefresh(session, refresh))
        return code;
    ServiceReport::Input input;
    input.created = QDateTime::currentDateTime();
    input.version = ServiceReport::programVersion();
    input.gateway = QStringLiteral("%1:%2").arg(settings.gatewayHost).arg(settings.gatewayPort);
    input.stateRead = true;
    input.state = refresh.state;
    input.configurationRead = refresh.configurationRead;
    input.thresholds = {settings.balanceNoticeMv, settings.balanceWarningMv};
    // Appends straight to the report's input. On a failure the partly filled input is dropped with
    // the return.
    if (const int code = readBmsModules(session, refresh.state, &input.modules))
        return code;

    HistoryRead events;
    // Source 0 is the BMU's log; those of the BMS are not read for the report.
    readHistoryRows(session, refresh.state, 0, report.events, &events);
    if (events.code != ExitCode::Success)
        return events.code;
    // Only a notice here: the report is still made with the rows read so far, whereas runHistory
    // ends such a read with ExitCode::Device.
    if (events.stoppedAt > 0)
        printError(QString::fromLatin1(HistoryTexts::ReadStopped)
                       .arg(events.stoppedAt)
                       .arg(events.blocks)
                       .arg(events.rows.size()));
    // Ctrl-C gives up the report as a whole, and the rows already read are not used.
    if (events.interrupted)
        return ExitCode::Interrupted;
    session.disconnect();
    ServiceReport::EventSource bmu{StatusTexts::HistorySourceBmu, TableColumns::History, {}};
    for (const HistoryRow& row : qAsConst(events.rows))
        bmu.rows << row.fields();
    // An empty log adds no event source, so the report's input has no entry without rows for it.
    if (!events.empty)
        input.events << bmu;
    // Taken after the reads above, so the counters and entries cover them as well as the connect.
    // Of the entries only the last LinkEntries go into the report.
    input.counters = linkLog.counters();
    input.linkEntries = linkLog.last(ServiceReport::LinkEntries);

    QString error;
    if (!ServiceReport::writePdf(input, report.out, &error)) {
        printError(QStringLiteral("cannot write the report: %1").arg(error));
        return ExitCode::File;
    }
    return ExitCode::Success;
}

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// command is added.
int run(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    switch (options.command) {
    case CliCommand::Status:
        return runStatus(options, settings, app);
    case CliCommand::Bms:
        return runBms(options, settings, app);
    case CliCommand::History:
        return runHistory(options, settings, app);
    case CliCommand::Watch:
        return runWatch(options, settings, app);
    case CliCommand::Configure:
        return runConfigure(options, settings, app);
    // Both go to runUpdate, which looks at the command again to tell firmware from a table.
    case CliCommand::UpdateFirmware:
    case CliCommand::UpdateTable:
        return runUpdate(options, settings, app);
    case CliCommand::Report:
        return runReport(options, settings, app);
    // These need no gateway; reaching this function with one of them is answered as a usage error,
    // without a connection.
    case CliCommand::Translate:
    case CliCommand::None:
        break;
    }
    printError(QStringLiteral("%1 does not talk to the gateway").arg(commandName(options.command)));
    return ExitCode::Usage;
}

// An empty result means readable. A missing path and a folder get their own words first, as the
// system's text for a failed open can be vague about them.
QString unreadableFileReason(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("cannot read %1: no such file").arg(shown);
    if (info.isDir())
        return QStringLiteral("cannot read %1: it is a folder").arg(shown);
    // Opened only as a trial; the file closes again when it goes out of scope, and the caller
    // opens it for itself.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(shown, file.errorString());
    return QString();
}

// Turns the names typed by the user into entries of the lists that belong to this serial number.
// It returns at the first problem with plan.error set, and needs no connection.
ConfigurePlan resolveConfigure(const ConfigureOptions& configure, const QString& serial)
{
    ConfigurePlan plan;
    const SystemInfo::SetupLists lists = SystemInfo::setupLists(serial);
    // Without a known family there are no lists to compare with, so this comes before the names
    // are looked at.
    if (!lists.known) {
        plan.error = QStringLiteral("the serial number %1 names no battery family: the inverters and battery "
                                    "types to choose from are not known")
                         .arg(serial.isEmpty() ? QStringLiteral("(none)")
                                               : QLatin1Char('\'') + serial + QLatin1Char('\''));
        return plan;
    }
    const QString family = familyText(SystemInfo::familyOf(serial));
    plan.input.inverter = matchName(lists.inverters, configure.inverter);
    // matchName gives an empty string for no match. The error then lists the valid names, so the
    // user can correct the option without looking them up.
    if (plan.input.inverter.isEmpty()) {
        plan.error =
            QStringLiteral("--inverter: '%1' is not an inverter of this %2 system; choose one of: %3")
                .arg(configure.inverter, family, lists.inverters.join(QStringLiteral(", ")));
        return plan;
    }
    // First matched without regard to case, then looked up by its exact spelling. No match gives
    // an empty name, which is not found in the list and makes the index -1.
    plan.input.batteryTypeIndex =
        lists.batteryTypes.indexOf(matchName(lists.batteryTypes, configure.batteryType));
    if (plan.input.batteryTypeIndex < 0) {
        plan.error =
            QStringLiteral("--battery-type: '%1' is not a battery type of this %2 system; choose one of: %3")
                .arg(configure.batteryType, family, lists.batteryTypes.join(QStringLiteral(", ")));
        return plan;
    }
    // The module count, grid and phase are taken over as given, with no check here.
    plan.input.moduleCount = QString::number(configure.moduleCount);
    plan.input.gridIndex = configure.gridIndex;
    plan.input.phaseIndex = configure.phaseIndex;
    plan.input.moduleField = QStringLiteral("--modules");
    return plan;
}

// Takes its two devices as arguments, so it needs neither a session nor the real console. A file
// named in the options wins over out, and the JSON switch is looked at only when no file is named.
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

// Sets up the writer for stdout or for a file. On false, errorString has the reason and the caller
// must not go on to write rows.
bool WatchOutput::open(const WatchOptions& watch, const QStringList& headers, QIODevice* standardOutput)
{
    m_error.clear();
    const QStringList allHeaders = QStringList{QLatin1String(WatchTimeHeader)} + headers;
    bool newFile = true;
    if (watch.out.isEmpty()) {
        // A terminal or a pipe reads lines ending in a line feed alone.
        m_writer = std::make_unique<CsvWriter>(standardOutput, QByteArray("\n"));
    } else {
        m_file.setFileName(watch.out);
        // Append keeps the rows of earlier runs and still creates a file that is not there.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            m_error = QStringLiteral("cannot write %1: %2")
                          .arg(QDir::toNativeSeparators(watch.out), m_file.errorString());
            return false;
        }
        // Judged by size, not by whether the file existed: an empty file has no header yet and
        // gets one.
        newFile = m_file.size() == 0;
        m_writer = std::make_unique<CsvWriter>(&m_file);
    }
    if (!newFile) {
        // Rows appended under the header already there.
        m_writer->setColumns(allHeaders.size());
        return true;
    }
    if (!m_writer->writeHeader(allHeaders)) {
        m_error = m_writer->errorString();
        return false;
    }
    return true;
}

bool WatchOutput::writeRow(const QDateTime& time, const QStringList& values)
{
    // The writer exists only once open has got as far as choosing a target, so a row written
    // before that is refused with an error.
    if (!m_writer) {
        m_error = QStringLiteral("the output is not open");
        return false;
    }
    // The time goes in front here as its header does in open, so values must follow the order of
    // the headers given there.
    if (!m_writer->writeRow(QStringList{timeText(time)} + values)) {
        m_error = m_writer->errorString();
        return false;
    }
    return true;
}

QString WatchOutput::timeText(const QDateTime& time)
{
    // The offset makes each row clear on its own, also across a clock change: +01:00 before it and
    // +02:00 after. An offset of 0 is written as Z.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QString WatchOutput::joinedWarnings(const QStringList& warnings)
{
    return DeviceOutput::joinedWarnings(warnings);
}

} // namespace ConnectedCommands
