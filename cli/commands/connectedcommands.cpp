// The connected commands of veyra-cli: which one runs.

#include "connectedcommands.h"

#include "cli/console.h"
#include "cli/exitcodes.h"

namespace ConnectedCommands {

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
    case CliCommand::UpdateFirmware:
    case CliCommand::UpdateTable:
        return runUpdate(options, settings, app);
    case CliCommand::Report:
        return runReport(options, settings, app);
    case CliCommand::Serve:
        return runServe(options, app);
    case CliCommand::Fleet:
        return runFleet(options, app);
    case CliCommand::Translate:
    case CliCommand::None:
        break;
    }
    printError(QStringLiteral("%1 does not talk to the gateway").arg(commandName(options.command)));
    return ExitCode::Usage;
}

} // namespace ConnectedCommands
