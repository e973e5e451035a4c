// veyra-cli status: connect, refresh, and the system state on stdout.

#include "cli/commands/connectedcommands.h"

#include <QJsonObject>

#include "cli/commands/commandsupport.h"
#include "core/status/deviceoutput.h"

namespace ConnectedCommands {

// A failed connect or refresh returns its code at once, so stdout stays empty and the exit code
// alone tells a script what went wrong.
int runStatus(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    GatewaySession session(settings, options.global.trace);
    GatewaySession::Refresh refresh;
    if (const int code = connectAndRefresh(session, refresh))
        return code;
    // The state is already held in refresh, so the link need not stay open while the text is
    // written.
    session.disconnect();
    if (options.global.json)
        return writeJson(DeviceOutput::statusDocument(refresh.state, refresh.configurationRead));
    return writeText(DeviceOutput::statusText(refresh.state, refresh.configurationRead));
}

} // namespace ConnectedCommands
