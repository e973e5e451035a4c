#include "connectedcommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>

#include "cli/console.h"
#include "cli/exitcodes.h"
#include "cli/historyoutput.h"

namespace ConnectedCommands {

namespace {
const char* const NotWired = "not connected: the gateway engine is not wired yet";
const char* const WatchTimeHeader = "time";
const char* const WarningSeparator = "; ";

// TODO(gateway engine): every caller is replaced by the command's talk with the gateway through
// GatewayLink; nothing may land on main while one is left.
int notWiredYet(const AppSettings& settings)
{
    printError(QStringLiteral("%1 (%2:%3)")
                   .arg(QLatin1String(NotWired), settings.gatewayHost)
                   .arg(settings.gatewayPort));
    return ExitCode::Connection;
}

// The name in `names` that `given` stands for, in any case; empty when none.
QString matchName(const QStringList& names, const QString& given)
{
    for (const QString& name : names) {
        if (name.compare(given.trimmed(), Qt::CaseInsensitive) == 0)
            return name;
    }
    return QString();
}

QString familyText(SystemInfo::Family family)
{
    return family == SystemInfo::Family::HighVoltage ? QStringLiteral("high-voltage")
                                                     : QStringLiteral("low-voltage");
}
} // namespace

int runStatus(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(options)
    Q_UNUSED(app)
    // TODO(gateway engine): connect, refresh, read the configuration, print SystemState (text or JSON).
    return notWiredYet(settings);
}

int runBms(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(options)
    Q_UNUSED(app)
    // TODO(gateway engine): connect, read every module's information and cells, print them.
    return notWiredYet(settings);
}

int runHistory(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(options)
    Q_UNUSED(app)
    // TODO(gateway engine): connect, read options.history.count records of options.history.source with
    // Progress (blocks) on stderr; on InterruptWatcher::interrupted stop and keep the whole blocks read;
    // then return writeHistoryResult(options, rows, standardOutput(), standardError()).
    return notWiredYet(settings);
}

int runWatch(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(options)
    Q_UNUSED(app)
    // TODO(gateway engine): connect; WatchOutput::open with the SystemState columns; refresh every
    // options.watch.intervalMs, WatchOutput::writeRow after each; stop after options.watch.count rows,
    // options.watch.durationMs, or on InterruptWatcher::interrupted (exit 0 after a clean stop).
    return notWiredYet(settings);
}

int runConfigure(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(options)
    Q_UNUSED(app)
    // --phase, --grid and --modules were checked by the parser, the names for being there.
    // TODO(gateway engine): connect, refresh for the serial number, resolveConfigure (its error: exit
    // ExitCode::Usage), SystemInfo::buildSetupRequest(plan.input), write, report the outcome.
    return notWiredYet(settings);
}

int runUpdate(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    const QString reason = unreadableFileReason(options.update.file);
    if (!reason.isEmpty()) {
        printError(reason);
        return ExitCode::File;
    }
    // TODO(gateway engine): connect, send the firmware image (UpdateFirmware) or the parameter table
    // (UpdateTable) with Progress on stderr; on InterruptWatcher::interrupted stop the transfer and
    // exit ExitCode::Device with the reason.
    return notWiredYet(settings);
}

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
    case CliCommand::Translate:
    case CliCommand::None:
        break;
    }
    printError(QStringLiteral("%1 does not talk to the gateway").arg(commandName(options.command)));
    return ExitCode::Usage;
}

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

ConfigurePlan resolveConfigure(const ConfigureOptions& configure, const QString& serial)
{
    ConfigurePlan plan;
    const SystemInfo::SetupLists lists = SystemInfo::setupLists(serial);
    if (!lists.known) {
        plan.error = QStringLiteral("the serial number %1 names no battery family: the inverters and battery "
                                    "types to choose from are not known")
                         .arg(serial.isEmpty() ? QStringLiteral("(none)")
                                               : QLatin1Char('\'') + serial + QLatin1Char('\''));
        return plan;
    }
    const QString family = familyText(SystemInfo::familyOf(serial));
    plan.input.inverter = matchName(lists.inverters, configure.inverter);
    if (plan.input.inverter.isEmpty()) {
        plan.error =
            QStringLiteral("--inverter: '%1' is not an inverter of this %2 system; choose one of: %3")
                .arg(configure.inverter, family, lists.inverters.join(QStringLiteral(", ")));
        return plan;
    }
    plan.input.batteryTypeIndex =
        lists.batteryTypes.indexOf(matchName(lists.batteryTypes, configure.batteryType));
    if (plan.input.batteryTypeIndex < 0) {
        plan.error =
            QStringLiteral("--battery-type: '%1' is not a battery type of this %2 system; choose one of: %3")
                .arg(configure.batteryType, family, lists.batteryTypes.join(QStringLiteral(", ")));
        return plan;
    }
    plan.input.moduleCount = QString::number(configure.moduleCount);
    plan.input.gridIndex = configure.gridIndex;
    plan.input.phaseIndex = configure.phaseIndex;
    plan.input.moduleField = QStringLiteral("--modules");
    return plan;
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
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            m_error = QStringLiteral("cannot write %1: %2")
                          .arg(QDir::toNativeSeparators(watch.out), m_file.errorString());
            return false;
        }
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
    if (!m_writer) {
        m_error = QStringLiteral("the output is not open");
        return false;
    }
    if (!m_writer->writeRow(QStringList{timeText(time)} + values)) {
        m_error = m_writer->errorString();
        return false;
    }
    return true;
}

QString WatchOutput::timeText(const QDateTime& time)
{
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QString WatchOutput::joinedWarnings(const QStringList& warnings)
{
    return warnings.join(QLatin1String(WarningSeparator));
}

} // namespace ConnectedCommands
