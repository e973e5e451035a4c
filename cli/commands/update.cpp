// veyra-cli update firmware / update table: the file checked, then sent, with the transfer's progress
// and messages on stderr.

#include "cli/commands/connectedcommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cli/commands/commandsupport.h"
#include "cli/console.h"
#include "cli/exitcodes.h"
#include "cli/progress.h"
#include "cli/transferexit.h"
#include "core/update/transferwords.h"

namespace ConnectedCommands {

// Plans the transfer twice: from the file alone before connecting, then against the state read
// from the system. The second plan is the one sent, so a bad file costs no connection and a good
// one is still checked against the system at hand.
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
    // The whole file is held in memory and planFor captures it by reference, so both plans judge
    // the same bytes even if the file changes on disk meanwhile.
    const QByteArray content = file.readAll();
    const bool firmware = options.command == CliCommand::UpdateFirmware;
    // A null state asks for the checks that need no system; a state from a refresh adds those that
    // do.
    const auto planFor = [&](const SystemState* state) {
        return firmware ? TransferPlan::firmware(path, content, state)
                        : TransferPlan::table(path, content, state);
    };
    // What the file alone says is checked before anything is sent.
    if (const TransferPlan::Plan plan = planFor(nullptr); !plan.ok()) {
        printError(plan.error);
        return transferExitCode(plan.refusal);
    }

    GatewaySession session(settings, options.global.trace);
    GatewaySession::Refresh refresh;
    if (const int code = connectAndRefresh(session, refresh))
        return code;
    const TransferPlan::Plan plan = planFor(&refresh.state);
    if (!plan.ok()) {
        printError(plan.error);
        return transferExitCode(plan.refusal);
    }

    // Set by the transferFinished handler and read after the wait; finished is the condition that
    // waitFor tests.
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
    QObject::connect(&link, &GatewayLink::transferStage, &session,
                     [&](GatewayLink::Transfer transfer, GatewayLink::TransferStage stage) {
                         // The progress is given up before the stage line is written, since both
                         // go to stderr.
                         progress.abandon();
                         writeMessage(standardError(), TransferWords::stageLine(transfer, stage));
                         session.progress();
                     });
    QObject::connect(&link, &GatewayLink::restartChecked, &session, [&](const QString& running) {
        writeMessage(standardError(), QStringLiteral("the BMU runs %1")
                                          .arg(running.isEmpty() ? QStringLiteral("(no answer)") : running));
        session.progress();
    });
    QObject::connect(&link, &GatewayLink::transferFinished, &session,
                     [&](const GatewayLink::TransferResult& result) {
                         finished = true;
                         success = result.success();
                         finalText = TransferWords::outcomeText(result);
                     });

    // Started only now that the handlers are connected, so no early progress or result is missed.
    if (plan.firmware)
        link.transferFirmware(plan.job);
    else
        link.transferTable(plan.tableStartFrame, plan.tablePackets);
    const Wait wait = session.waitFor([&] { return finished; }, GatewaySession::OperationWaitMs);
    if (wait != Wait::Done) {
        // The link is told to stop before the command returns, whether the wait ran out, the
        // connection was lost or Ctrl-C came.
        link.cancel();
        progress.abandon();
        // An interrupted transfer ends with ExitCode::Device here and does not go through
        // failedWait, which gets the other failed waits.
        if (wait == Wait::Interrupted) {
            printError(QStringLiteral("cancelled: the transfer was stopped"));
            return ExitCode::Device;
        }
        return failedWait(session, wait,
                          firmware ? QStringLiteral("update firmware") : QStringLiteral("update table"));
    }
    session.disconnect();
    // Only a success puts text on stdout; a failure is printed as an error and ends with
    // ExitCode::Device.
    if (success) {
        progress.finish();
        return writeText(finalText + QLatin1Char('\n'));
    }
    progress.abandon();
    printError(finalText);
    return ExitCode::Device;
}

// Returns an empty string for a file that can be read. The checks run from the plainest reason to
// the least: a missing path, then a folder, then whatever the system says when a trial open fails.
QString unreadableFileReason(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("cannot read %1: no such file").arg(shown);
    if (info.isDir())
        return QStringLiteral("cannot read %1: it is a folder").arg(shown);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(shown, file.errorString());
    return QString();
}

} // namespace ConnectedCommands
