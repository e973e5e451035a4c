#pragma once

#include <QString>
#include <QStringList>

#include "cli/historyoutput.h"

// The command line of veyra-cli:
//   veyra-cli [--host H] [--port P] [--data-dir DIR] [--ini FILE] [--json] [--trace] COMMAND [options]
// Global options come before the command; each command has options of its own.

enum class CliCommand
{
    None,
    Status,
    Bms,
    History,
    Watch,
    Configure,
    UpdateFirmware,
    UpdateTable,
    Translate,
    Report,
    Serve,
    Fleet,
};

// What the program does with a parsed command line.
enum class CliAction
{
    Run,        // run `command`
    Help,       // print `text` (the general help, or the command's with `command` set) on stdout, exit 0
    Version,    // print `text` on stdout, exit 0
    UsageError, // print `text` on stderr, exit 2
};

struct GlobalOptions
{
    QString host;     // empty: from the settings
    quint16 port = 0; // 0: from the settings
    QString dataDir;  // empty: the data folder by its rule (core/platform/datafolder.h)
    QString iniPath;  // empty: veyra.ini in the data folder
    bool json = false;
    bool trace = false;
};

struct HistoryOptions
{
    int source = 0; // 0 the BMU's own log, n the log of module n (1..HistoryRecord::MaxModules)
    int count = 0;  // records asked for, at least 1
    QString out;    // empty: print on stdout
    TableFileFormat outFormat = TableFileFormat::None;

    // "bmu" or "bms3", as given on the command line and in the JSON output.
    QString sourceName() const;
};

struct WatchOptions
{
    qint64 intervalMs = 0;
    int count = 0;         // 0: not limited by a count
    qint64 durationMs = 0; // 0: not limited by a duration
    QString out;           // a .csv file; empty: print the rows on stdout
};

struct ConfigureOptions
{
    // Checked only to be non-empty here: their lists depend on the family, known after connecting
    // (see resolveConfigure in cli/commands/connectedcommands.h).
    QString inverter;
    QString batteryType;
    int phaseIndex = -1;  // 0 single, 1 three: the index of comboBox_SetupPhase
    int gridIndex = -1;   // 0 off, 1 on, 2 backup: the index of comboBoxSetupGrid
    int moduleCount = -1; // 0..255
};

struct UpdateOptions
{
    QString file;
};

enum class TranslateKind
{
    Bmu,
    Bms,
};

struct TranslateOptions
{
    QString file;
    TranslateKind kind = TranslateKind::Bmu;
    QString productLine; // the window's product line name (LogTranslate::ProductLineHvName or ...LvName)
    QString out;
    TableFileFormat outFormat = TableFileFormat::None;
};

struct ReportOptions
{
    QString out;      // the PDF to write
    int events = 100; // the newest events of the BMU's own log put into it
};

// serve: poll every site of the sites file, publish to MQTT (and Home Assistant), serve /metrics.
struct ServeOptions
{
    QString sites;       // --sites FILE (required)
    QString metrics;     // --metrics HOST:PORT; empty: as the sites file says ([metrics] listen=), else none
    QString control;     // --control PATH: the local control socket; empty: cli/serve/controlsocket.h's rule
    bool noMqtt = false; // --no-mqtt: poll and serve metrics only (no [mqtt] section needed)
};

enum class FleetCommand
{
    None,
    Inventory,
    Status,
    Report,
    Pause,
};

// fleet: read many sites, or pause one through the running daemon.
struct FleetOptions
{
    FleetCommand command = FleetCommand::None;
    QString sites;    // --sites FILE (required)
    int jobs = 8;     // --jobs N: connections at a time, 1..64
    bool csv = false; // --csv (inventory, status); --json is the global option
    QString outDir;   // report --out DIR
    int events = 100; // report --events N
    QString site;     // pause SITE
    int minutes = 0;  // pause --minutes M (0 resumes)
    QString control;  // pause --control PATH
    QStringList only; // --site ID (repeatable): only these sites
};

struct CliOptions
{
    CliAction action = CliAction::UsageError;
    // The command run, or the one whose help or usage error this is (None for the general ones).
    CliCommand command = CliCommand::None;
    // The help or version text, or the usage error (naming the bad option or value).
    QString text;

    GlobalOptions global;
    HistoryOptions history;
    WatchOptions watch;
    ConfigureOptions configure;
    UpdateOptions update;
    TranslateOptions translate;
    ReportOptions report;
    ServeOptions serve;
    FleetOptions fleet;

    // For Help, Version and UsageError.
    int exitCode() const;
};

// Parses the arguments after the program name. Never prints, never touches a file.
CliOptions parseCommandLine(const QStringList& args);

// The command's name as typed ("update firmware"); empty for None.
QString commandName(CliCommand command);

// The word that names the command on the command line ("update" for both update commands); empty for
// None.
QString commandWord(CliCommand command);

// The word of a fleet command ("inventory"); empty for None.
QString fleetCommandWord(FleetCommand command);

// Whether the command line runs a command that lays out pages (report, fleet report): that takes a GUI
// application. Only the command word in its place counts, never an option's value.
bool drawsPages(const CliOptions& options);
