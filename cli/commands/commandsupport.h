#pragma once

// What every connected command of veyra-cli shares: connecting and the first Refresh, the exit code and
// message of a wait that failed, and writing the result on stdout.

#include <QString>

#include "cli/gatewaysession.h"

class QJsonObject;

namespace ConnectedCommands {

using Wait = GatewaySession::Wait;

// The exit code of a wait that did not end in Done, its message printed.
int failedWait(const GatewaySession& session, Wait wait, const QString& what);
// Connects; the exit code, its message printed when it is not Success.
int connectSession(GatewaySession& session);
// Connects and refreshes: the system state every connected command starts from.
int connectAndRefresh(GatewaySession& session, GatewaySession::Refresh& refresh);

// The result on stdout; ExitCode::File, its message printed, when it cannot be written.
int writeJson(const QJsonObject& document);
int writeText(const QString& text);

// "BMU" for the BMU's log, "BMS n" for module n's.
QString historySourceText(int source);

} // namespace ConnectedCommands
