#pragma once

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "cli/csvwriter.h"
#include "cli/options.h"
#include "core/history/records.h"
#include "core/platform/settings.h"
#include "core/status/systeminfo.h"

class QCoreApplication;
class QIODevice;

// The commands that talk to the gateway, one file each in cli/commands/. Each takes the parsed (already
// validated) options, the settings with --host/--port applied, and the application whose event loop it
// may run; each returns the exit code (cli/exitcodes.h). The talk with the gateway goes through the
// window's GatewayLink (cli/gatewaysession.h), what it reads is collected by the session record
// (core/session); results go to stdout, messages and progress to stderr.
namespace ConnectedCommands {

int runStatus(const CliOptions& options, const AppSettings& settings, QCoreApplication& app);
int runBms(const CliOptions& options, const AppSettings& settings, QCoreApplication& app);
int runHistory(const CliOptions& options, const AppSettings& settings, QCoreApplication& app);
int runWatch(const CliOptions& options, const AppSettings& settings, QCoreApplication& app);
int runConfigure(const CliOptions& options, const AppSettings& settings, QCoreApplication& app);
int runUpdate(const CliOptions& options, const AppSettings& settings, QCoreApplication& app);
int runReport(const CliOptions& options, const AppSettings& settings, QCoreApplication& app);
// serve and fleet take their gateways from the sites file, not from the settings.
int runServe(const CliOptions& options, QCoreApplication& app);
int runFleet(const CliOptions& options, QCoreApplication& app);

// The command of `options`, one of those above.
int run(const CliOptions& options, const AppSettings& settings, QCoreApplication& app);

// --- pieces for the commands, usable without a device ---------------------------------------------

// A file to be sent must exist and be readable: empty when it is, else the message naming the file and
// the reason (exit ExitCode::File).
QString unreadableFileReason(const QString& path);

// configure after connecting: the settings write input for the family the serial number names, the
// inverter and battery type matched by name (in any case) against that family's lists. `error` names
// the option and lists the names to choose from when a name does not fit, or says that the serial names
// no family.
struct ConfigurePlan
{
    SystemInfo::SetupInput input;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
ConfigurePlan resolveConfigure(const ConfigureOptions& configure, const QString& serial);

// history: the rows read (all of them, or the whole blocks read before Ctrl-C) written where the
// options say: --out FILE.tsv / FILE.csv, else JSON or a text table on `out`. Returns the exit code;
// messages go to `err`.
int writeHistoryResult(const CliOptions& options, const QList<HistoryRow>& rows, QIODevice* out,
                       QIODevice* err);

// watch: the rows, one per refresh, appended to --out FILE.csv (the header first when the file is new
// or empty) or printed on stdout; each row is flushed as soon as it is written. The first column is
// the time of the refresh, ISO 8601 with the offset from UTC; the lead's status columns follow.
class WatchOutput
{
public:
    // `headers` without the time column.
    bool open(const WatchOptions& watch, const QStringList& headers, QIODevice* standardOutput);
    bool writeRow(const QDateTime& time, const QStringList& values);
    QString errorString() const { return m_error; }

    static QString timeText(const QDateTime& time);
    // Warning texts of one refresh as one cell.
    static QString joinedWarnings(const QStringList& warnings);

private:
    // An existing --out file: its header must be watch's, and it must end with a line end.
    bool continueFile(const QStringList& headers);

    QFile m_file;
    std::unique_ptr<CsvWriter> m_writer;
    QString m_error;
};

} // namespace ConnectedCommands
