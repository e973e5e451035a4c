// Connecting, waiting and writing the result: shared by the connected commands.

#include "commandsupport.h"

#include <QJsonObject>

#include "cli/console.h"
#include "cli/exitcodes.h"
#include "cli/historyoutput.h"
#include "core/status/statustexts.h"

namespace ConnectedCommands {

int failedWait(const GatewaySession& session, Wait wait, const QString& what)
{
    printError(session.waitText(wait, what));
    switch (wait) {
    case Wait::ConnectionLost:
        return ExitCode::Connection;
    case Wait::Interrupted:
        return ExitCode::Interrupted;
    case Wait::Done:
    case Wait::TimedOut:
        break;
    }
    return ExitCode::Device;
}

int connectSession(GatewaySession& session)
{
    QString error;
    if (session.connectToGateway(&error))
        return ExitCode::Success;
    printError(error);
    return session.interrupted() ? ExitCode::Interrupted : ExitCode::Connection;
}

// Connects and refreshes: the system state every connected command starts from.
int connectAndRefresh(GatewaySession& session, GatewaySession::Refresh& refresh)
{
    if (const int code = connectSession(session))
        return code;
    refresh = session.refresh();
    if (refresh.ok()) {
        if (!refresh.configurationRead)
            printError(
                QStringLiteral("the configuration read-back got no answer: the settings are those of the "
                               "main information"));
        return ExitCode::Success;
    }
    printError(session.refreshFailure(refresh));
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
    if (standardOutput()->write(text.toUtf8()) >= 0)
        return ExitCode::Success;
    printError(QStringLiteral("cannot write the result: %1").arg(standardOutput()->errorString()));
    return ExitCode::File;
}

QString historySourceText(int source)
{
    return source == 0 ? StatusTexts::HistorySourceBmu : StatusTexts::BmsEntry.arg(source);
}

} // namespace ConnectedCommands
