// veyra-cli fleet: many sites of a sites file read once each, a few at a time (inventory, status, a
// service report per site), and a pause of one site through the running serve's control socket.

#include "cli/commands/connectedcommands.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <memory>

#include "cli/commands/commandsupport.h"
#include "cli/console.h"
#include "cli/csvwriter.h"
#include "cli/exitcodes.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/run.h"
#include "cli/serve/controlsocket.h"
#include "core/fleet/fleetinventory.h"
#include "core/fleet/fleetreader.h"
#include "core/fleet/sitepoller.h"
#include "core/fleet/sitesfile.h"
#include "core/linklog/linklog.h"
#include "core/report/servicereport.h"
#include "core/session/sessionreport.h"

namespace ConnectedCommands {

namespace {

// The sites file; the exit code, its message printed, when it cannot be read.
int loadSitesFile(const FleetOptions& fleet, SitesFile* file)
{
    QString error;
    if (SitesFile::load(fleet.sites, file, &error))
        return ExitCode::Success;
    printError(error);
    return ExitCode::File;
}

// The site `id` of the file; the message printed when it has none.
bool knownSite(const SitesFile& file, const QString& id, const QString& option)
{
    if (file.site(id))
        return true;
    printError(QStringLiteral("%1: there is no site '%2' in %3")
                   .arg(option, id, QDir::toNativeSeparators(file.path)));
    return false;
}

// The sites the command reads: every one of the file, or those --site names in the file's order.
int chosenSites(const FleetOptions& fleet, const SitesFile& file, QList<SiteConfig>* sites)
{
    for (const QString& id : fleet.only) {
        if (!knownSite(file, id, QStringLiteral("--site")))
            return ExitCode::Usage;
    }
    for (const SiteConfig& site : file.sites) {
        if (fleet.only.isEmpty() || fleet.only.contains(site.id))
            sites->append(site);
    }
    if (sites->isEmpty()) {
        printError(QStringLiteral("%1 names no site").arg(QDir::toNativeSeparators(file.path)));
        return ExitCode::File;
    }
    return ExitCode::Success;
}

// 0 when every site was read whole, 3 when none answered, else 4.
int fleetExitCode(const QList<FleetInventory::SiteResult>& results)
{
    int reached = 0;
    int complete = 0;
    for (const FleetInventory::SiteResult& result : results) {
        reached += result.reached ? 1 : 0;
        complete += result.reached && result.complete ? 1 : 0;
    }
    if (complete == results.size())
        return ExitCode::Success;
    return reached == 0 ? ExitCode::Connection : ExitCode::Device;
}

// What went wrong at each site that was not read whole, one line each on stderr.
void reportFailures(const QList<FleetInventory::SiteResult>& results)
{
    for (const FleetInventory::SiteResult& result : results) {
        if (!(result.reached && result.complete))
            printError(QStringLiteral("%1: %2").arg(
                result.config.id, result.error.isEmpty() ? QStringLiteral("not read whole") : result.error));
    }
}

int writeCsv(const QStringList& headers, const QList<QStringList>& rows)
{
    CsvWriter writer(standardOutput());
    bool ok = writer.writeHeader(headers);
    for (int i = 0; ok && i < rows.size(); ++i)
        ok = writer.writeRow(rows.at(i));
    if (ok)
        return ExitCode::Success;
    printError(QStringLiteral("cannot write the result: %1").arg(writer.errorString()));
    return ExitCode::File;
}

// Where the report of `site` goes: DIR/<site>-<yyyy-mm-dd>.pdf, dated the day it is made.
QString reportPath(const QString& folder, const QString& site, const QDate& date)
{
    return QDir(folder).filePath(
        QStringLiteral("%1-%2.pdf").arg(site, date.toString(QStringLiteral("yyyy-MM-dd"))));
}

// The service report of the site `poller` has just read, as veyra-cli report writes one. False with
// the message printed when it cannot be written.
bool writeSiteReport(const FleetOptions& fleet, const AppSettings& settings, SitePoller& poller)
{
    const SiteConfig& site = poller.site();
    const QString gateway = QStringLiteral("%1:%2").arg(site.host).arg(site.port);
    static const LinkLog noLinkLog;
    ServiceReport::Input input = SessionReport::input(poller.record(), settings, gateway,
                                                      poller.linkLog() ? *poller.linkLog() : noLinkLog);
    input.created = QDateTime::currentDateTime();
    input.events.clear();
    if (!poller.events().isEmpty())
        input.events << SessionReport::eventSource(0, poller.events());

    const QString path = reportPath(fleet.outDir, site.id, input.created.date());
    QString error;
    if (ServiceReport::writePdf(input, path, &error))
        return true;
    printError(QStringLiteral("%1: cannot write the report: %2").arg(site.id, error));
    return false;
}

// Reads `sites` once each, --jobs at a time; `onSite` sees each site's poller as it finishes. Returns
// ExitCode::Interrupted after Ctrl-C, else Success with the results in `results`.
int readSites(const FleetOptions& fleet, const QList<SiteConfig>& sites, const SitePoller::OnceOptions& once,
              QCoreApplication& app, const std::function<void(int, bool, SitePoller*)>& onSite,
              QList<FleetInventory::SiteResult>* results)
{
    FleetReader reader(sites, fleet.jobs, once);
    QEventLoop loop;
    bool interrupted = false;

    // A bar on a terminal only: a log or a pipe gets the result and the failures, not a count.
    std::unique_ptr<Progress> progress;
    if (Progress::styleForStderr() == Progress::Style::Bar)
        progress = std::make_unique<Progress>(standardError(), Progress::Style::Bar,
                                              QStringLiteral("Reading %1 sites").arg(sites.size()));
    int finished = 0;
    QObject::connect(&reader, &FleetReader::siteFinished, &reader,
                     [&](int index, bool ok, SitePoller* poller) {
                         if (onSite)
                             onSite(index, ok, poller);
                         if (progress)
                             progress->setValue(++finished, sites.size());
                     });
    QObject::connect(&reader, &FleetReader::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    if (auto* watcher = app.findChild<InterruptWatcher*>())
        QObject::connect(watcher, &InterruptWatcher::interrupted, &loop, [&] {
            interrupted = true;
            loop.quit();
        });

    reader.start();
    if (!reader.done())
        loop.exec();
    if (interrupted || !reader.done()) {
        if (progress)
            progress->abandon();
        printError(QStringLiteral("interrupted"));
        return ExitCode::Interrupted;
    }
    if (progress)
        progress->finish();
    *results = reader.results();
    return ExitCode::Success;
}

int runInventoryOrStatus(const CliOptions& options, const QList<SiteConfig>& sites, QCoreApplication& app)
{
    const FleetOptions& fleet = options.fleet;
    SitePoller::OnceOptions once;
    once.bms = true;
    QList<FleetInventory::SiteResult> results;
    if (const int code = readSites(fleet, sites, once, app, {}, &results))
        return code;
    reportFailures(results);

    const bool inventory = fleet.command == FleetCommand::Inventory;
    int written = ExitCode::Success;
    if (options.global.json)
        written = writeJson(inventory ? FleetInventory::inventoryDocument(results)
                                      : FleetInventory::statusDocument(results));
    else if (fleet.csv)
        written = inventory
                      ? writeCsv(FleetInventory::inventoryHeaders(), FleetInventory::inventoryRows(results))
                      : writeCsv(FleetInventory::statusHeaders(), FleetInventory::statusRows(results));
    else
        written = writeText(inventory ? FleetInventory::inventoryText(results)
                                      : FleetInventory::statusText(results));
    return written != ExitCode::Success ? written : fleetExitCode(results);
}

int runReports(const CliOptions& options, const QList<SiteConfig>& sites, QCoreApplication& app)
{
    const FleetOptions& fleet = options.fleet;
    // The balance thresholds of the report come from the settings (the data folder's veyra.ini or --ini).
    QString error;
    const AppSettings settings = cliSettings(options.global, &error);
    if (!error.isEmpty()) {
        printError(error);
        return ExitCode::File;
    }

    SitePoller::OnceOptions once;
    once.bms = true;
    once.events = fleet.events;
    bool allWritten = true;
    const auto onSite = [&](int, bool ok, SitePoller* poller) {
        if (ok && poller)
            allWritten = writeSiteReport(fleet, settings, *poller) && allWritten;
    };
    QList<FleetInventory::SiteResult> results;
    if (const int code = readSites(fleet, sites, once, app, onSite, &results))
        return code;
    for (const FleetInventory::SiteResult& result : results) {
        if (!(result.reached && result.complete))
            printError(QStringLiteral("%1: no report: %2")
                           .arg(result.config.id,
                                result.error.isEmpty() ? QStringLiteral("not read whole") : result.error));
    }
    const int code = fleetExitCode(results);
    return code == ExitCode::Success && !allWritten ? ExitCode::File : code;
}

int runPause(const CliOptions& options, const SitesFile& file)
{
    const FleetOptions& fleet = options.fleet;
    if (!knownSite(file, fleet.site, QStringLiteral("fleet pause")))
        return ExitCode::Usage;
    const QString path = ControlSocket::path(fleet.control, file);
    const QJsonObject request{{QStringLiteral("command"), QStringLiteral("pause")},
                              {QStringLiteral("site"), fleet.site},
                              {QStringLiteral("minutes"), fleet.minutes}};
    QJsonObject answer;
    QString error;
    if (!ControlSocket::request(path, request, &answer, &error)) {
        printError(QStringLiteral("no serve answers on %1: %2").arg(QDir::toNativeSeparators(path), error));
        return ExitCode::Connection;
    }
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        const QString reason = answer.value(QStringLiteral("error")).toString();
        printError(QStringLiteral("serve refused: %1")
                       .arg(reason.isEmpty()
                                ? QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))
                                : reason));
        return ExitCode::Device;
    }
    const QJsonValue until = answer.value(QStringLiteral("paused_until"));
    if (options.global.json)
        return writeJson({{QStringLiteral("site"), fleet.site}, {QStringLiteral("paused_until"), until}});
    if (until.isString() && !until.toString().isEmpty())
        return writeText(QStringLiteral("%1 paused until %2\n").arg(fleet.site, until.toString()));
    return writeText(QStringLiteral("%1 resumed\n").arg(fleet.site));
}

} // namespace

int runFleet(const CliOptions& options, QCoreApplication& app)
{
    const FleetOptions& fleet = options.fleet;
    SitesFile file;
    if (const int code = loadSitesFile(fleet, &file))
        return code;
    if (fleet.command == FleetCommand::Pause)
        return runPause(options, file);

    QList<SiteConfig> sites;
    if (const int code = chosenSites(fleet, file, &sites))
        return code;
    if (fleet.command == FleetCommand::Report)
        return runReports(options, sites, app);
    return runInventoryOrStatus(options, sites, app);
}

} // namespace ConnectedCommands
