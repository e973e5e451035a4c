// veyra-cli bms: the BMS information of every BMS of the system on stdout.

#include "cli/commands/connectedcommands.h"

#include <QJsonObject>

#include "cli/commands/commandsupport.h"
#include "cli/commands/sessionreads.h"
#include "core/status/deviceoutput.h"

namespace ConnectedCommands {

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
    const DeviceOutput::BmsShape shape = DeviceOutput::bmsShape(state);
    if (options.global.json)
        return writeJson(DeviceOutput::bmsDocument(readings, shape));
    return writeText(DeviceOutput::bmsText(readings, shape));
}

} // namespace ConnectedCommands
