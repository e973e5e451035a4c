// What veyra-cli prints for --help, COMMAND --help and --version, and the hint after a usage error.

#include "helptexts.h"

#include <QDir>

#include "core/platform/datafolder.h"
#include "core/platform/settings.h"

#ifndef VEYRA_VERSION
#define VEYRA_VERSION "unknown"
#endif

namespace {

const char* const ProgramName = "veyra-cli";

// The help of one command.
struct CommandHelp
{
    CliCommand command;
    const char* usage;   // after "veyra-cli [global options] "
    const char* summary; // one line of the general help
    const char* help;    // the rest of the command's help
};

// In the order the general help lists them.
const QList<CommandHelp>& commandHelps()
{
    static const QList<CommandHelp> helps{
        {CliCommand::Status, "status", "main information and configuration",
         "Connects, reads the main information and the configuration, and prints them.\n"},
        {CliCommand::Bms, "bms", "every module: information, cell voltages and temperatures",
         "Reads every module's information, cell voltages and cell temperatures, and prints them.\n"},
        {CliCommand::History, "history --source bmu|bms1..bms64 --count N [--out FILE]",
         "read a history log from the BMU",
         "Reads N records of a history log, in blocks of 20. Ctrl-C stops the read and\n"
         "keeps the blocks read whole.\n"
         "\n"
         "Options:\n"
         "  --source SOURCE   bmu for the BMU's own log, bms1 to bms64 for that of a module\n"
         "  --count N         records to read, a whole number of at least 1\n"
         "  --out FILE        write the table to FILE instead of printing it:\n"
         "                    FILE.tsv  tab-separated GB2312 text, as the window exports it\n"
         "                    FILE.csv  comma-separated UTF-8 text (RFC 4180)\n"
         "\n"
         "Exit status:\n"
         "  0    every record asked for was read; also for a log that holds none (the\n"
         "       table has no rows, a note says so on stderr)\n"
         "  4    a block was not received whole: the blocks before it are written\n"
         "  130  Ctrl-C: the whole blocks read are written\n"},
        {CliCommand::Watch, "watch --interval SECONDS [--count N | --duration SECONDS] [--out FILE.csv]",
         "refresh again and again, one CSV row per refresh",
         "Refreshes every SECONDS and writes one CSV row per refresh: the time (ISO 8601), the\n"
         "status values and the warnings. Runs until Ctrl-C unless --count or --duration ends it.\n"
         "\n"
         "Options:\n"
         "  --interval SECONDS   time between two refreshes, above 0 (decimals allowed)\n"
         "  --count N            stop after N refreshes\n"
         "  --duration SECONDS   stop after SECONDS\n"
         "  --out FILE.csv       append the rows to FILE.csv instead of printing them; each row is\n"
         "                       written out as soon as it is made\n"},
        {CliCommand::Configure,
         "configure --inverter NAME --phase single|three --battery-type TYPE --grid off|on|backup --modules "
         "N",
         "write the installation settings",
         "Writes the installation settings. The inverters and battery types to choose from depend on\n"
         "the battery family, which the serial number names: they are checked after connecting.\n"
         "\n"
         "Options (all needed):\n"
         "  --inverter NAME       an inverter of the system's family, e.g. \"Fronius HV\"\n"
         "  --phase PHASE         single or three\n"
         "  --battery-type TYPE   a battery type of the system's family, e.g. KRB\n"
         "  --grid GRID           off, on or backup\n"
         "  --modules N           modules in series (high voltage) or in parallel (low voltage), 0 to 255\n"},
        {CliCommand::UpdateFirmware, "update firmware FILE | update table FILE",
         "send a firmware image or a parameter table",
         "  update firmware FILE   sends the firmware image FILE\n"
         "  update table FILE      sends the parameter table FILE\n"
         "\n"
         "Progress goes to stderr; Ctrl-C stops the transfer (exit 4). A file that does not\n"
         "fit the system (exit 2) or is damaged (exit 5) is refused before anything is sent.\n"},
        {CliCommand::Translate, "translate FILE --kind bmu|bms [--product hv|lv] [--out FILE]",
         "translate a saved history file (offline, no gateway)",
         "Reads a saved history file (.xlsx, .xls, or the window's tab-separated export) and\n"
         "translates its records as the window's Translate From File does. Needs no gateway.\n"
         "\n"
         "Options:\n"
         "  --kind KIND      bmu for a BMU history file, bms for a BMS one\n"
         "  --product LINE   hv (Solvik HV, the default) or lv (Solvik LV)\n"
         "  --out FILE       write the table to FILE instead of printing it:\n"
         "                   FILE.tsv  tab-separated GB2312 text, as the window exports it\n"
         "                   FILE.csv  comma-separated UTF-8 text (RFC 4180)\n"},
        {CliCommand::Report, "report --out FILE.pdf [--events N]",
         "write a service report (PDF) of the whole system",
         "Connects and reads the main information, the configuration, the BMS information of\n"
         "every module and the newest events of the BMU's own log, and writes them with the\n"
         "balance of every module and the link's record into one PDF for support.\n"
         "\n"
         "Options:\n"
         "  --out FILE.pdf   the report to write\n"
         "  --events N       events of the BMU's own log to put in, 1 to 10000 (default 100)\n"},
        {CliCommand::Serve, "serve --sites FILE [--metrics HOST:PORT] [--control PATH] [--no-mqtt]",
         "poll every site of a sites file, publish to MQTT, serve /metrics",
         "Runs until stopped (SIGTERM or Ctrl-C): polls every battery site of the sites file on its\n"
         "own schedule, publishes what it reads to the MQTT broker of the sites file (with Home\n"
         "Assistant discovery), and serves Prometheus metrics over HTTP. A site that is down costs\n"
         "the others nothing. Under systemd it reports ready and keeps the watchdog fed.\n"
         "\n"
         "The broker's password is never taken on the command line: the sites file names a file\n"
         "holding it ([mqtt] password_file=), readable by the service alone.\n"
         "\n"
         "Options:\n"
         "  --sites FILE          the sites file (the package's example: /etc/veyra/sites.ini)\n"
         "  --metrics HOST:PORT   serve /metrics there instead of [metrics] listen= of the sites\n"
         "                        file (PORT alone: 127.0.0.1:PORT)\n"
         "  --control PATH        the local control socket (fleet pause talks to it) instead of\n"
         "                        [serve] control= of the sites file, else the runtime folder\n"
         "  --no-mqtt             poll and serve the metrics only; no [mqtt] section needed\n"
         "\n"
         "Exit status: 0 stopped, 2 bad command line, 5 the sites file or a file it names cannot\n"
         "be read, or the metrics address or control socket cannot be taken.\n"},
        {CliCommand::Fleet, "fleet inventory|status|report|pause --sites FILE [options]",
         "read many sites at once; pause one site of the running serve",
         "  fleet inventory --sites FILE [--jobs N] [--site ID ...] [--csv]\n"
         "      serial numbers, firmware, table and modules of every site, with the sites and\n"
         "      modules behind the newest version seen flagged\n"
         "  fleet status --sites FILE [--jobs N] [--site ID ...] [--csv]\n"
         "      one line per site: SOC, power, the worst cell delta, active warnings\n"
         "  fleet report --sites FILE --out DIR [--jobs N] [--site ID ...] [--events N]\n"
         "      a service report per site: DIR/SITE-YYYY-MM-DD.pdf\n"
         "  fleet pause SITE --minutes M --sites FILE [--control PATH]\n"
         "      the running serve leaves SITE's gateway free for M minutes (0 resumes)\n"
         "\n"
         "Every site is read once, a few at a time; a site that fails is reported with the\n"
         "reason and never stops the others. Progress goes to stderr on a terminal.\n"
         "\n"
         "Options:\n"
         "  --sites FILE     the sites file, as serve takes it\n"
         "  --jobs N         sites read at the same time, 1 to 64 (default 8)\n"
         "  --site ID        only this site (repeatable); default: every site of the file\n"
         "  --csv            comma-separated UTF-8 rows (RFC 4180) instead of the text table\n"
         "                   (--json, the global option, prints one JSON document)\n"
         "  --out DIR        the existing folder the reports are written into\n"
         "  --events N       events of each BMU's own log to put in, 1 to 10000 (default 100)\n"
         "  --minutes M      0 to 1440\n"
         "  --control PATH   the control socket of the running serve (default: as serve finds it)\n"
         "\n"
         "Exit status:\n"
         "  0    every site was read (pause: the daemon took it)\n"
         "  2    bad command line, or --site names no site of the file\n"
         "  3    no site could be reached (pause: no serve answers on the control socket)\n"
         "  4    some sites failed (pause: serve refused, with its reason)\n"
         "  5    the sites file cannot be read, or a report cannot be written\n"},
    };
    return helps;
}

const CommandHelp* helpOf(CliCommand command)
{
    if (command == CliCommand::UpdateTable)
        command = CliCommand::UpdateFirmware;
    for (const CommandHelp& entry : commandHelps()) {
        if (entry.command == command)
            return &entry;
    }
    return nullptr;
}

} // namespace

QString helpText()
{
    const AppSettings defaults = AppSettings::defaults();
    QString text =
        QStringLiteral(
            "Usage: %1 [--host H] [--port P] [--data-dir DIR] [--ini FILE] [--json] [--trace] COMMAND "
            "[options]\n"
            "       %1 --version | --help | COMMAND --help\n"
            "\n"
            "Talks to the battery gateway from a terminal or a script.\n"
            "\n"
            "Commands:\n")
            .arg(QLatin1String(ProgramName));
    for (const CommandHelp& entry : commandHelps())
        text +=
            QStringLiteral("  %1%2\n").arg(commandWord(entry.command), -12).arg(QLatin1String(entry.summary));
    text += QStringLiteral(
                "\n"
                "Global options (before the command):\n"
                "  --host H     the gateway's address (default: gateway/host of the ini file, else %1)\n"
                "  --port P     the gateway's port (default: gateway/port of the ini file, else %2)\n"
                "  --data-dir DIR\n"
                "               the data folder (default: Data in the working folder if it exists,\n"
                "               else the per-user folder %3)\n"
                "  --ini FILE   read the settings from FILE instead of veyra.ini in the data folder\n"
                "  --json       print one JSON document on stdout instead of text\n"
                "  --trace      write every frame and link event to stderr\n"
                "  --version    print the version\n"
                "  --help       print this help; COMMAND --help prints the command's\n"
                "\n"
                "Exit codes: 0 done, 2 bad command line, 3 cannot connect or connection lost,\n"
                "4 the device answered with a failure or never answered, 5 file error, 130 interrupted.\n")
                .arg(defaults.gatewayHost)
                .arg(defaults.gatewayPort)
                .arg(QDir::toNativeSeparators(DataFolder::perUserFolder()));
    return text;
}

QString commandHelpText(CliCommand command)
{
    const CommandHelp* entry = helpOf(command);
    if (!entry)
        return helpText();
    return QStringLiteral("Usage: %1 [global options] %2\n\n%3")
        .arg(QLatin1String(ProgramName), QLatin1String(entry->usage), QLatin1String(entry->help));
}

QString versionText()
{
    return QStringLiteral("%1 %2\n").arg(QLatin1String(ProgramName), QLatin1String(VEYRA_VERSION));
}

QString usageHint(CliCommand command)
{
    const QString word = commandWord(command);
    if (word.isEmpty())
        return QStringLiteral("Try '%1 --help'.").arg(QLatin1String(ProgramName));
    return QStringLiteral("Try '%1 %2 --help'.").arg(QLatin1String(ProgramName), word);
}
