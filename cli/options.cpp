// veyra-cli's command line parsed into CliOptions; the help texts are in cli/helptexts.cpp.

#include "options.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>

#include "cli/exitcodes.h"
#include "cli/helptexts.h"
#include "core/fleet/sitepoller.h"
#include "core/fleet/sitesfile.h"
#include "core/history/logtranslate.h"
#include "core/history/records.h"
#include "core/platform/datafolder.h"
#include "core/platform/settings.h"
#include "core/status/statustexts.h"
#include "core/status/systeminfo.h"

namespace {

constexpr uint MaxReportEvents = 10000;
constexpr uint MaxFleetJobs = 64;

// One entry per command: its name and its options (those taking a value, plain flags, and those taking
// a value that may be given more than once); its help is in cli/helptexts.cpp.
struct CommandEntry
{
    CliCommand command;
    const char* name;
    QStringList valueOptions;
    QStringList flags;
    QStringList repeatedOptions = {};
};

const QList<CommandEntry>& commandEntries()
{
    static const QList<CommandEntry> entries{
        {CliCommand::Status, "status", {}, {}},
        {CliCommand::Bms, "bms", {}, {}},
        {CliCommand::History,
         "history",
         {QStringLiteral("--source"), QStringLiteral("--count"), QStringLiteral("--out")},
         {}},
        {CliCommand::Watch,
         "watch",
         {QStringLiteral("--interval"), QStringLiteral("--count"), QStringLiteral("--duration"),
          QStringLiteral("--out")},
         {}},
        {CliCommand::Configure,
         "configure",
         {QStringLiteral("--inverter"), QStringLiteral("--phase"), QStringLiteral("--battery-type"),
          QStringLiteral("--grid"), QStringLiteral("--modules")},
         {}},
        {CliCommand::UpdateFirmware, "update", {}, {}},
        {CliCommand::Translate,
         "translate",
         {QStringLiteral("--kind"), QStringLiteral("--product"), QStringLiteral("--out")},
         {}},
        {CliCommand::Report, "report", {QStringLiteral("--out"), QStringLiteral("--events")}, {}},
        {CliCommand::Serve,
         "serve",
         {QStringLiteral("--sites"), QStringLiteral("--metrics"), QStringLiteral("--control")},
         {QStringLiteral("--no-mqtt")}},
        {CliCommand::Fleet,
         "fleet",
         {QStringLiteral("--sites"), QStringLiteral("--jobs"), QStringLiteral("--out"),
          QStringLiteral("--events"), QStringLiteral("--minutes"), QStringLiteral("--control")},
         {QStringLiteral("--csv")},
         {QStringLiteral("--site")}},
    };
    return entries;
}

const CommandEntry* entryByName(const QString& name)
{
    for (const CommandEntry& entry : commandEntries()) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

const CommandEntry* entryOf(CliCommand command)
{
    if (command == CliCommand::UpdateTable)
        command = CliCommand::UpdateFirmware;
    for (const CommandEntry& entry : commandEntries()) {
        if (entry.command == command)
            return &entry;
    }
    return nullptr;
}

const QStringList GlobalValueOptions{QStringLiteral("--host"), QStringLiteral("--port"),
                                     QStringLiteral("--ini"), DataFolder::Option};
const QStringList GlobalFlags{QStringLiteral("--json"), QStringLiteral("--trace")};

bool isHelp(const QString& arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

QString quoted(const QString& value)
{
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// "--name=value" or "--name".
struct OptionArg
{
    QString name;
    std::optional<QString> inlineValue;
};
OptionArg splitOption(const QString& arg)
{
    const int eq = arg.indexOf(QLatin1Char('='));
    if (arg.startsWith(QLatin1String("--")) && eq > 2)
        return {arg.left(eq), arg.mid(eq + 1)};
    return {arg, std::nullopt};
}

std::optional<uint> wholeNumber(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    return ok ? std::optional<uint>(value) : std::nullopt;
}

// Seconds above 0 as whole milliseconds (at least 1).
std::optional<qint64> positiveSeconds(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]+(\\.[0-9]*)?$|^\\.[0-9]+$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double seconds = QLocale::c().toDouble(text, &ok);
    // A year at most: enough for any watch, far from overflowing.
    constexpr double MaxSeconds = 366.0 * 24 * 3600;
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > MaxSeconds)
        return std::nullopt;
    return std::max<qint64>(1, std::llround(seconds * 1000));
}

// The options and arguments after a command.
struct CommandArgs
{
    QMap<QString, QString> values;
    QStringList flags;
    QStringList positional;
    QMap<QString, QStringList> repeated; // in the order given
};

// Splits the arguments after a command by its entry; an error text when one does not fit.
std::optional<QString> splitCommandArgs(const CommandEntry& entry, const QStringList& args, CommandArgs& out)
{
    bool onlyPositional = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (onlyPositional || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            out.positional.append(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            onlyPositional = true;
            continue;
        }
        const OptionArg option = splitOption(arg);
        if (GlobalValueOptions.contains(option.name) || GlobalFlags.contains(option.name) ||
            option.name == QLatin1String("--version"))
            return QStringLiteral("%1 is a global option: put it before the command").arg(option.name);
        const bool repeated = entry.repeatedOptions.contains(option.name);
        if (repeated || entry.valueOptions.contains(option.name)) {
            if (!repeated && out.values.contains(option.name))
                return QStringLiteral("%1 is given twice").arg(option.name);
            QString value;
            if (option.inlineValue)
                value = *option.inlineValue;
            else if (i + 1 < args.size())
                value = args.at(++i);
            else
                return QStringLiteral("%1 needs a value").arg(option.name);
            if (repeated)
                out.repeated[option.name].append(value);
            else
                out.values.insert(option.name, value);
            continue;
        }
        if (entry.flags.contains(option.name)) {
            if (option.inlineValue)
                return QStringLiteral("%1 takes no value").arg(option.name);
            out.flags.append(option.name);
            continue;
        }
        return QStringLiteral("unknown option %1 for %2").arg(quoted(option.name), QLatin1String(entry.name));
    }
    return std::nullopt;
}

std::optional<QString> needs(const CommandArgs& args, const QString& commandName, const QString& option,
                             const QString& what)
{
    if (args.values.contains(option))
        return std::nullopt;
    return QStringLiteral("%1 needs %2 %3").arg(commandName, option, what);
}

std::optional<QString> noPositional(const CommandArgs& args)
{
    if (args.positional.isEmpty())
        return std::nullopt;
    return QStringLiteral("unexpected argument %1").arg(quoted(args.positional.first()));
}

std::optional<QString> parseOutPath(const QString& value, bool csvOnly, QString& path,
                                    TableFileFormat* format)
{
    const TableFileFormat found = tableFileFormat(value);
    if (csvOnly ? found != TableFileFormat::Csv : found == TableFileFormat::None)
        return QStringLiteral("--out: the file name must end in %1, got %2")
            .arg(csvOnly ? QStringLiteral(".csv") : QStringLiteral(".tsv or .csv"), quoted(value));
    path = value;
    if (format)
        *format = found;
    return std::nullopt;
}

// --- per command -----------------------------------------------------------------------------------

std::optional<QString> parseHistory(const CommandArgs& args, HistoryOptions& history)
{
    if (auto error = noPositional(args))
        return error;
    if (auto error = needs(args, QStringLiteral("history"), QStringLiteral("--source"),
                           QStringLiteral("(bmu or bms1 to bms64)")))
        return error;
    if (auto error = needs(args, QStringLiteral("history"), QStringLiteral("--count"),
                           QStringLiteral("(the number of records to read)")))
        return error;

    const QString source = args.values.value(QStringLiteral("--source"));
    static const QRegularExpression sourcePattern(QStringLiteral("^(?:bmu|bms([1-9][0-9]?))$"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = sourcePattern.match(source);
    const int module = match.hasMatch() && match.capturedLength(1) > 0 ? match.captured(1).toInt() : 0;
    if (!match.hasMatch() || module > HistoryRecord::MaxModules)
        return QStringLiteral("--source: expected bmu or bms1 to bms%1, got %2")
            .arg(HistoryRecord::MaxModules)
            .arg(quoted(source));
    history.source = module;

    const QString count = args.values.value(QStringLiteral("--count"));
    const std::optional<uint> records = wholeNumber(count);
    if (!records || *records == 0 || *records > uint(std::numeric_limits<int>::max()))
        return QStringLiteral("--count: expected a whole number of records, at least 1, got %1")
            .arg(quoted(count));
    history.count = int(*records);

    if (args.values.contains(QStringLiteral("--out")))
        return parseOutPath(args.values.value(QStringLiteral("--out")), false, history.out,
                            &history.outFormat);
    return std::nullopt;
}

std::optional<QString> parseWatch(const CommandArgs& args, WatchOptions& watch)
{
    if (auto error = noPositional(args))
        return error;
    if (auto error = needs(args, QStringLiteral("watch"), QStringLiteral("--interval"),
                           QStringLiteral("(seconds between two refreshes)")))
        return error;
    const QString interval = args.values.value(QStringLiteral("--interval"));
    const std::optional<qint64> intervalMs = positiveSeconds(interval);
    if (!intervalMs)
        return QStringLiteral("--interval: expected a number of seconds above 0, got %1")
            .arg(quoted(interval));
    watch.intervalMs = *intervalMs;

    const bool hasCount = args.values.contains(QStringLiteral("--count"));
    const bool hasDuration = args.values.contains(QStringLiteral("--duration"));
    if (hasCount && hasDuration)
        return QStringLiteral("--count and --duration cannot be used together");
    if (hasCount) {
        const QString count = args.values.value(QStringLiteral("--count"));
        const std::optional<uint> refreshes = wholeNumber(count);
        if (!refreshes || *refreshes == 0 || *refreshes > uint(std::numeric_limits<int>::max()))
            return QStringLiteral("--count: expected a whole number of refreshes, at least 1, got %1")
                .arg(quoted(count));
        watch.count = int(*refreshes);
    }
    if (hasDuration) {
        const QString duration = args.values.value(QStringLiteral("--duration"));
        const std::optional<qint64> durationMs = positiveSeconds(duration);
        if (!durationMs)
            return QStringLiteral("--duration: expected a number of seconds above 0, got %1")
                .arg(quoted(duration));
        watch.durationMs = *durationMs;
    }
    if (args.values.contains(QStringLiteral("--out")))
        return parseOutPath(args.values.value(QStringLiteral("--out")), true, watch.out, nullptr);
    return std::nullopt;
}

std::optional<QString> parseConfigure(const CommandArgs& args, ConfigureOptions& configure)
{
    if (auto error = noPositional(args))
        return error;
    const QStringList required{QStringLiteral("--inverter"), QStringLiteral("--phase"),
                               QStringLiteral("--battery-type"), QStringLiteral("--grid"),
                               QStringLiteral("--modules")};
    for (const QString& option : required) {
        if (!args.values.contains(option))
            return QStringLiteral("configure needs %1").arg(option);
    }

    configure.inverter = args.values.value(QStringLiteral("--inverter")).trimmed();
    if (configure.inverter.isEmpty())
        return QStringLiteral("--inverter: the name is empty");
    configure.batteryType = args.values.value(QStringLiteral("--battery-type")).trimmed();
    if (configure.batteryType.isEmpty())
        return QStringLiteral("--battery-type: the type is empty");

    // In the order of comboBox_SetupPhase and comboBoxSetupGrid.
    const QStringList phases{QStringLiteral("single"), QStringLiteral("three")};
    const QString phase = args.values.value(QStringLiteral("--phase"));
    configure.phaseIndex = phases.indexOf(phase.toLower());
    if (configure.phaseIndex < 0)
        return QStringLiteral("--phase: expected single or three, got %1").arg(quoted(phase));
    const QStringList grids{QStringLiteral("off"), QStringLiteral("on"), QStringLiteral("backup")};
    const QString grid = args.values.value(QStringLiteral("--grid"));
    configure.gridIndex = grids.indexOf(grid.toLower());
    if (configure.gridIndex < 0)
        return QStringLiteral("--grid: expected off, on or backup, got %1").arg(quoted(grid));

    // The module count by the window's own rule: the settings write takes the count as it checks it.
    // Inverter and battery type stand in with valid values here; they are checked after connecting.
    SystemInfo::SetupInput input;
    input.inverter = StatusTexts::InverterNames.first();
    input.batteryTypeIndex = 0;
    input.gridIndex = configure.gridIndex;
    input.phaseIndex = configure.phaseIndex;
    input.moduleCount = args.values.value(QStringLiteral("--modules"));
    input.moduleField = QStringLiteral("--modules");
    const SystemInfo::SetupRequest request = SystemInfo::buildSetupRequest(input);
    if (!request.ok())
        return request.problems.join(QLatin1Char(' ')) +
               QStringLiteral(" Got %1.").arg(quoted(input.moduleCount));
    configure.moduleCount = input.moduleCount.trimmed().toInt();
    return std::nullopt;
}

std::optional<QString> parseUpdate(const QStringList& rest, CliOptions& options)
{
    if (rest.isEmpty())
        return QStringLiteral("update needs what to send: update firmware FILE or update table FILE");
    const QString what = rest.first();
    if (what == QLatin1String("firmware"))
        options.command = CliCommand::UpdateFirmware;
    else if (what == QLatin1String("table"))
        options.command = CliCommand::UpdateTable;
    else
        return QStringLiteral("update: expected firmware or table, got %1").arg(quoted(what));

    CommandArgs args;
    if (auto error = splitCommandArgs(*entryOf(CliCommand::UpdateFirmware), rest.mid(1), args))
        return error;
    if (args.positional.isEmpty())
        return QStringLiteral("update %1 needs a FILE").arg(what);
    if (args.positional.size() > 1)
        return QStringLiteral("unexpected argument %1").arg(quoted(args.positional.at(1)));
    options.update.file = args.positional.first();
    if (options.update.file.isEmpty())
        return QStringLiteral("update %1: the file name is empty").arg(what);
    return std::nullopt;
}

std::optional<QString> parseReport(const CommandArgs& args, ReportOptions& report)
{
    if (auto error = noPositional(args))
        return error;
    if (auto error =
            needs(args, QStringLiteral("report"), QStringLiteral("--out"), QStringLiteral("(FILE.pdf)")))
        return error;
    report.out = args.values.value(QStringLiteral("--out"));
    if (!report.out.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return QStringLiteral("--out: the file name must end in .pdf, got %1").arg(quoted(report.out));
    if (args.values.contains(QStringLiteral("--events"))) {
        const QString count = args.values.value(QStringLiteral("--events"));
        const std::optional<uint> events = wholeNumber(count);
        if (!events || *events == 0 || *events > MaxReportEvents)
            return QStringLiteral("--events: expected a whole number of events, 1 to %1, got %2")
                .arg(MaxReportEvents)
                .arg(quoted(count));
        report.events = int(*events);
    }
    return std::nullopt;
}

std::optional<QString> parseTranslate(const CommandArgs& args, TranslateOptions& translate)
{
    if (args.positional.isEmpty())
        return QStringLiteral("translate needs a FILE");
    if (args.positional.size() > 1)
        return QStringLiteral("unexpected argument %1").arg(quoted(args.positional.at(1)));
    translate.file = args.positional.first();
    if (translate.file.isEmpty())
        return QStringLiteral("translate: the file name is empty");

    if (auto error = needs(args, QStringLiteral("translate"), QStringLiteral("--kind"),
                           QStringLiteral("(bmu or bms)")))
        return error;
    const QString kind = args.values.value(QStringLiteral("--kind"));
    if (kind.compare(QLatin1String("bmu"), Qt::CaseInsensitive) == 0)
        translate.kind = TranslateKind::Bmu;
    else if (kind.compare(QLatin1String("bms"), Qt::CaseInsensitive) == 0)
        translate.kind = TranslateKind::Bms;
    else
        return QStringLiteral("--kind: expected bmu or bms, got %1").arg(quoted(kind));

    const QString product = args.values.value(QStringLiteral("--product"), QStringLiteral("hv"));
    if (product.compare(QLatin1String("hv"), Qt::CaseInsensitive) == 0)
        translate.productLine = QLatin1String(LogTranslate::ProductLineHvName);
    else if (product.compare(QLatin1String("lv"), Qt::CaseInsensitive) == 0)
        translate.productLine = QLatin1String(LogTranslate::ProductLineLvName);
    else
        return QStringLiteral("--product: expected hv or lv, got %1").arg(quoted(product));

    if (args.values.contains(QStringLiteral("--out")))
        return parseOutPath(args.values.value(QStringLiteral("--out")), false, translate.out,
                            &translate.outFormat);
    return std::nullopt;
}

std::optional<QString> parseServe(const CommandArgs& args, ServeOptions& serve)
{
    if (auto error = noPositional(args))
        return error;
    if (auto error = needs(args, QStringLiteral("serve"), QStringLiteral("--sites"), QStringLiteral("FILE")))
        return error;
    serve.sites = args.values.value(QStringLiteral("--sites"));
    if (serve.sites.isEmpty())
        return QStringLiteral("--sites: the file name is empty");
    if (args.values.contains(QStringLiteral("--metrics"))) {
        serve.metrics = args.values.value(QStringLiteral("--metrics"));
        QString host;
        quint16 port = 0;
        QString reason;
        if (!parseListenAddress(serve.metrics, &host, &port, &reason))
            return QStringLiteral("--metrics: %1").arg(reason);
    }
    if (args.values.contains(QStringLiteral("--control"))) {
        serve.control = args.values.value(QStringLiteral("--control"));
        if (serve.control.isEmpty())
            return QStringLiteral("--control: the socket path is empty");
    }
    serve.noMqtt = args.flags.contains(QStringLiteral("--no-mqtt"));
    return std::nullopt;
}

// The fleet commands by their word, and the options each takes (--sites is needed by all).
struct FleetEntry
{
    FleetCommand command;
    const char* word;
    QStringList options;
};
const QList<FleetEntry>& fleetEntries()
{
    static const QList<FleetEntry> entries{
        {FleetCommand::Inventory,
         "inventory",
         {QStringLiteral("--sites"), QStringLiteral("--jobs"), QStringLiteral("--site"),
          QStringLiteral("--csv")}},
        {FleetCommand::Status,
         "status",
         {QStringLiteral("--sites"), QStringLiteral("--jobs"), QStringLiteral("--site"),
          QStringLiteral("--csv")}},
        {FleetCommand::Report,
         "report",
         {QStringLiteral("--sites"), QStringLiteral("--jobs"), QStringLiteral("--site"),
          QStringLiteral("--out"), QStringLiteral("--events")}},
        {FleetCommand::Pause,
         "pause",
         {QStringLiteral("--sites"), QStringLiteral("--minutes"), QStringLiteral("--control")}},
    };
    return entries;
}

QString fleetWordList()
{
    QStringList words;
    for (const FleetEntry& entry : fleetEntries())
        words << QLatin1String(entry.word);
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

std::optional<QString> parseFleet(const QStringList& rest, bool json, FleetOptions& fleet)
{
    if (rest.isEmpty() || rest.first().startsWith(QLatin1Char('-')))
        return QStringLiteral("fleet needs what to do: %1").arg(fleetWordList());
    const FleetEntry* entry = nullptr;
    for (const FleetEntry& candidate : fleetEntries()) {
        if (rest.first() == QLatin1String(candidate.word))
            entry = &candidate;
    }
    if (!entry)
        return QStringLiteral("fleet: expected %1, got %2").arg(fleetWordList(), quoted(rest.first()));
    fleet.command = entry->command;
    const QString name = QStringLiteral("fleet ") + QLatin1String(entry->word);

    CommandArgs args;
    if (auto error = splitCommandArgs(*entryOf(CliCommand::Fleet), rest.mid(1), args))
        return error;
    QStringList given = args.values.keys() + args.flags + args.repeated.keys();
    for (const QString& option : given) {
        if (!entry->options.contains(option))
            return QStringLiteral("%1 does not apply to %2").arg(option, name);
    }

    if (fleet.command == FleetCommand::Pause) {
        if (args.positional.isEmpty())
            return QStringLiteral("%1 needs a SITE").arg(name);
        if (args.positional.size() > 1)
            return QStringLiteral("unexpected argument %1").arg(quoted(args.positional.at(1)));
        fleet.site = args.positional.first();
        if (!isValidSiteId(fleet.site))
            return QStringLiteral("%1: %2 is not a site id (a to z, 0 to 9, _ and -, up to 64 characters)")
                .arg(name, quoted(fleet.site));
    } else if (auto error = noPositional(args)) {
        return error;
    }

    if (auto error = needs(args, name, QStringLiteral("--sites"), QStringLiteral("FILE")))
        return error;
    fleet.sites = args.values.value(QStringLiteral("--sites"));
    if (fleet.sites.isEmpty())
        return QStringLiteral("--sites: the file name is empty");

    if (args.values.contains(QStringLiteral("--jobs"))) {
        const QString value = args.values.value(QStringLiteral("--jobs"));
        const std::optional<uint> jobs = wholeNumber(value);
        if (!jobs || *jobs == 0 || *jobs > MaxFleetJobs)
            return QStringLiteral("--jobs: expected a whole number from 1 to %1, got %2")
                .arg(MaxFleetJobs)
                .arg(quoted(value));
        fleet.jobs = int(*jobs);
    }
    for (const QString& id : args.repeated.value(QStringLiteral("--site"))) {
        if (!isValidSiteId(id))
            return QStringLiteral(
                       "--site: %1 is not a site id (a to z, 0 to 9, _ and -, up to 64 characters)")
                .arg(quoted(id));
        if (!fleet.only.contains(id))
            fleet.only.append(id);
    }

    fleet.csv = args.flags.contains(QStringLiteral("--csv"));
    if (fleet.csv && json)
        return QStringLiteral("--csv and --json cannot be used together");

    if (fleet.command == FleetCommand::Report) {
        if (json)
            return QStringLiteral("--json does not apply to %1: it writes PDF files").arg(name);
        if (auto error = needs(args, name, QStringLiteral("--out"), QStringLiteral("DIR")))
            return error;
        fleet.outDir = args.values.value(QStringLiteral("--out"));
        if (fleet.outDir.isEmpty())
            return QStringLiteral("--out: the folder name is empty");
        if (args.values.contains(QStringLiteral("--events"))) {
            const QString count = args.values.value(QStringLiteral("--events"));
            const std::optional<uint> events = wholeNumber(count);
            if (!events || *events == 0 || *events > MaxReportEvents)
                return QStringLiteral("--events: expected a whole number of events, 1 to %1, got %2")
                    .arg(MaxReportEvents)
                    .arg(quoted(count));
            fleet.events = int(*events);
        }
    }

    if (fleet.command == FleetCommand::Pause) {
        if (auto error = needs(args, name, QStringLiteral("--minutes"),
                               QStringLiteral("(0 to %1; 0 resumes)").arg(SitePoller::MaxPauseMinutes)))
            return error;
        const QString value = args.values.value(QStringLiteral("--minutes"));
        const std::optional<uint> minutes = wholeNumber(value);
        if (!minutes || *minutes > uint(SitePoller::MaxPauseMinutes))
            return QStringLiteral("--minutes: expected a whole number from 0 to %1, got %2")
                .arg(SitePoller::MaxPauseMinutes)
                .arg(quoted(value));
        fleet.minutes = int(*minutes);
        if (args.values.contains(QStringLiteral("--control"))) {
            fleet.control = args.values.value(QStringLiteral("--control"));
            if (fleet.control.isEmpty())
                return QStringLiteral("--control: the socket path is empty");
        }
    }
    return std::nullopt;
}

CliOptions usageError(CliCommand command, const QString& message)
{
    CliOptions options;
    options.action = CliAction::UsageError;
    options.command = command;
    options.text = message;
    return options;
}

} // namespace

QString HistoryOptions::sourceName() const
{
    return source <= 0 ? QStringLiteral("bmu") : QStringLiteral("bms%1").arg(source);
}

int CliOptions::exitCode() const
{
    return action == CliAction::UsageError ? ExitCode::Usage : ExitCode::Success;
}

QString commandName(CliCommand command)
{
    switch (command) {
    case CliCommand::UpdateFirmware:
        return QStringLiteral("update firmware");
    case CliCommand::UpdateTable:
        return QStringLiteral("update table");
    case CliCommand::None:
        return QString();
    default:
        break;
    }
    return commandWord(command);
}

CliOptions parseCommandLine(const QStringList& args)
{
    CliOptions options;
    int i = 0;
    for (; i < args.size() && args.at(i).startsWith(QLatin1Char('-')); ++i) {
        const QString& arg = args.at(i);
        if (isHelp(arg)) {
            options.action = CliAction::Help;
            options.text = helpText();
            return options;
        }
        if (arg == QLatin1String("--version")) {
            options.action = CliAction::Version;
            options.text = versionText();
            return options;
        }
        const OptionArg option = splitOption(arg);
        if (GlobalFlags.contains(option.name)) {
            if (option.inlineValue)
                return usageError(CliCommand::None, QStringLiteral("%1 takes no value").arg(option.name));
            (option.name == QLatin1String("--json") ? options.global.json : options.global.trace) = true;
            continue;
        }
        if (!GlobalValueOptions.contains(option.name))
            return usageError(CliCommand::None, QStringLiteral("unknown option %1").arg(quoted(option.name)));
        QString value;
        if (option.inlineValue)
            value = *option.inlineValue;
        else if (i + 1 < args.size())
            value = args.at(++i);
        else
            return usageError(CliCommand::None, QStringLiteral("%1 needs a value").arg(option.name));

        if (option.name == QLatin1String("--host")) {
            options.global.host = value.trimmed();
            if (options.global.host.isEmpty())
                return usageError(CliCommand::None, QStringLiteral("--host: the address is empty"));
        } else if (option.name == QLatin1String("--port")) {
            const std::optional<uint> port = wholeNumber(value);
            if (!port || *port == 0 || *port > 65535)
                return usageError(CliCommand::None,
                                  QStringLiteral("--port: expected a port number from 1 to 65535, got %1")
                                      .arg(quoted(value)));
            options.global.port = quint16(*port);
        } else if (option.name == DataFolder::Option) {
            options.global.dataDir = value;
            if (value.isEmpty())
                return usageError(CliCommand::None,
                                  QStringLiteral("%1: the folder name is empty").arg(option.name));
        } else {
            options.global.iniPath = value;
            if (value.isEmpty())
                return usageError(CliCommand::None, QStringLiteral("--ini: the file name is empty"));
        }
    }
    if (i >= args.size())
        return usageError(CliCommand::None, QStringLiteral("no command given"));

    const QString name = args.at(i);
    const CommandEntry* entry = entryByName(name);
    if (!entry)
        return usageError(CliCommand::None, QStringLiteral("unknown command %1").arg(quoted(name)));
    const QStringList rest = args.mid(i + 1);
    options.command = entry->command;
    for (const QString& arg : rest) {
        if (arg == QLatin1String("--"))
            break;
        if (isHelp(arg)) {
            options.action = CliAction::Help;
            options.text = commandHelpText(entry->command);
            return options;
        }
    }

    // serve and fleet take their gateways from the sites file.
    if ((entry->command == CliCommand::Serve || entry->command == CliCommand::Fleet) &&
        (!options.global.host.isEmpty() || options.global.port != 0))
        return usageError(
            entry->command,
            QStringLiteral("%1 does not apply to %2: the sites file names the gateways")
                .arg(options.global.host.isEmpty() ? QStringLiteral("--port") : QStringLiteral("--host"),
                     QLatin1String(entry->name)));

    std::optional<QString> error;
    if (entry->command == CliCommand::UpdateFirmware) {
        error = parseUpdate(rest, options);
    } else if (entry->command == CliCommand::Fleet) {
        error = parseFleet(rest, options.global.json, options.fleet);
    } else {
        CommandArgs commandArgs;
        error = splitCommandArgs(*entry, rest, commandArgs);
        if (!error) {
            switch (entry->command) {
            case CliCommand::Status:
            case CliCommand::Bms:
                error = noPositional(commandArgs);
                break;
            case CliCommand::History:
                error = parseHistory(commandArgs, options.history);
                break;
            case CliCommand::Watch:
                error = parseWatch(commandArgs, options.watch);
                if (!error && options.global.json)
                    error = QStringLiteral("--json does not apply to watch: it writes CSV rows");
                break;
            case CliCommand::Configure:
                error = parseConfigure(commandArgs, options.configure);
                break;
            case CliCommand::Translate:
                error = parseTranslate(commandArgs, options.translate);
                break;
            case CliCommand::Report:
                error = parseReport(commandArgs, options.report);
                if (!error && options.global.json)
                    error = QStringLiteral("--json does not apply to report: it writes a PDF");
                break;
            case CliCommand::Serve:
                error = parseServe(commandArgs, options.serve);
                if (!error && options.global.json)
                    error = QStringLiteral("--json does not apply to serve: it publishes to MQTT");
                break;
            default:
                break;
            }
        }
    }
    if (error) {
        CliOptions failed = usageError(options.command, *error);
        return failed;
    }
    options.action = CliAction::Run;
    return options;
}

QString commandWord(CliCommand command)
{
    const CommandEntry* entry = entryOf(command);
    return entry ? QLatin1String(entry->name) : QString();
}

QString fleetCommandWord(FleetCommand command)
{
    for (const FleetEntry& entry : fleetEntries()) {
        if (entry.command == command)
            return QLatin1String(entry.word);
    }
    return QString();
}

bool drawsPages(const CliOptions& options)
{
    return options.action == CliAction::Run &&
           (options.command == CliCommand::Report ||
            (options.command == CliCommand::Fleet && options.fleet.command == FleetCommand::Report));
}
