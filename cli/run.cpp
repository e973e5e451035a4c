#include "run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cli/commands/connectedcommands.h"
#include "cli/console.h"
#include "cli/exitcodes.h"
#include "cli/helptexts.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/translatecommand.h"
#include "core/platform/datafolder.h"
#include "core/platform/settings.h"

namespace {
QtMessageHandler g_defaultHandler = nullptr;
bool g_showDebug = false;

// Debug output of the library is for --trace only: without it stderr carries messages for people.
void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if ((type == QtDebugMsg || type == QtInfoMsg) && !g_showDebug)
        return;
    g_defaultHandler(type, context, text);
}

// The file a command writes at its end, if any: history, translate and report read for a while before
// they write, so a folder that is not there is reported before anything is read.
QString outputFile(const CliOptions& options)
{
    switch (options.command) {
    case CliCommand::History:
        return options.history.out;
    case CliCommand::Watch:
        return options.watch.out;
    case CliCommand::Translate:
        return options.translate.out;
    case CliCommand::Report:
        return options.report.out;
    default:
        return QString();
    }
}

// Why nothing can be written into `folder`, or nothing when it is a folder.
QString missingFolderReason(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(info.filePath()));
    if (!info.isDir())
        return DataFolder::fileNotFolder(info.filePath());
    return QString();
}

// Why `path` cannot be written into its folder, or nothing when the folder is there.
QString outputFolderError(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QString reason = missingFolderReason(QFileInfo(path).absolutePath());
    if (reason.isEmpty())
        return QString();
    return QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), reason);
}

// fleet report writes into an existing folder: one that is not there is reported before any site is read.
QString reportFolderError(const CliOptions& options)
{
    if (options.command != CliCommand::Fleet || options.fleet.command != FleetCommand::Report)
        return QString();
    const QString reason = missingFolderReason(options.fleet.outDir);
    if (reason.isEmpty())
        return QString();
    return QStringLiteral("cannot write the reports into %1: %2")
        .arg(QDir::toNativeSeparators(options.fleet.outDir), reason);
}
} // namespace

AppSettings cliSettings(const GlobalOptions& global, QString* error)
{
    AppSettings settings;
    if (global.iniPath.isEmpty()) {
        // The data folder is needed for its settings file alone: --ini spares making it.
        const DataFolder::Choice folder = DataFolder::resolve(global.dataDir);
        if (!folder.ok()) {
            *error = folder.error;
            return settings;
        }
        DataFolder::setCurrent(folder);
        settings = AppSettings::load();
    } else {
        QFile ini(global.iniPath);
        if (QFileInfo(global.iniPath).isDir() || !ini.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2")
                         .arg(QDir::toNativeSeparators(global.iniPath), QFileInfo(global.iniPath).isDir()
                                                                            ? QStringLiteral("it is a folder")
                                                                            : ini.errorString());
            return settings;
        }
        settings = AppSettings::load(global.iniPath);
    }
    if (!global.host.isEmpty())
        settings.gatewayHost = global.host;
    if (global.port != 0)
        settings.gatewayPort = global.port;
    return settings;
}

int runCommandLine(QCoreApplication& app)
{
    const CliOptions options = parseCommandLine(app.arguments().mid(1));
    switch (options.action) {
    case CliAction::Help:
    case CliAction::Version:
        standardOutput()->write(options.text.toUtf8());
        return options.exitCode();
    case CliAction::UsageError:
        printError(options.text);
        standardError()->write((usageHint(options.command) + QLatin1Char('\n')).toUtf8());
        return options.exitCode();
    case CliAction::Run:
        break;
    }

    g_showDebug = options.global.trace;
    g_defaultHandler = qInstallMessageHandler(filterMessages);

    QString outputError = outputFolderError(outputFile(options));
    if (outputError.isEmpty())
        outputError = reportFolderError(options);
    if (!outputError.isEmpty()) {
        printError(outputError);
        return ExitCode::File;
    }

    auto* interrupt = new InterruptWatcher(&app);
    if (options.command == CliCommand::Translate)
        return runTranslate(options, {standardOutput(), standardError(), standardError(), interrupt});
    // serve and fleet take their gateways from the sites file, not from the settings; fleet report reads
    // the data folder's settings itself, for the balance thresholds.
    if (options.command == CliCommand::Serve)
        return ConnectedCommands::runServe(options, app);
    if (options.command == CliCommand::Fleet)
        return ConnectedCommands::runFleet(options, app);

    QString error;
    const AppSettings settings = cliSettings(options.global, &error);
    if (!error.isEmpty()) {
        printError(error);
        return ExitCode::File;
    }
    return ConnectedCommands::run(options, settings, app);
}
